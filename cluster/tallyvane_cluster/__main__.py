import sys

from tallyvane_cluster.driver import main

# Guarded: the worker processes of a local cluster import the main module.
if __name__ == "__main__":
    sys.exit(main())
