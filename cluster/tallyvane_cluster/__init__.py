"""Counts hits in access logs on a Dask cluster, with tallyvane-count as the
map step and the reduce on the driver; the output and the save are those of
one tallyvane-count run over the same files. Run it as

    python3 -m tallyvane_cluster --scheduler ADDRESS|local[:N] --files GLOB... [options]
"""
