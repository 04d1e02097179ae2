# fish completion for tallyvane-count
complete -c tallyvane-count -f
complete -c tallyvane-count -l folder -x -a '(__fish_complete_directories)' -d 'Folder to search, with its trailing /'
complete -c tallyvane-count -l mask -x -d 'File mask with *, ? and [sets]'
complete -c tallyvane-count -l match1 -x -d 'First match text'
complete -c tallyvane-count -l match2 -x -d 'Second match text'
complete -c tallyvane-count -l ini -r -F -d 'Settings file with the saved count and date'
complete -c tallyvane-count -l save -d 'Add the hits to the saved values'
complete -c tallyvane-count -l no-save -d 'Never change the saved values'
complete -c tallyvane-count -l json -d 'Write the results as one JSON document'
complete -c tallyvane-count -l stdin -d 'Count standard input as one log named -'
complete -c tallyvane-count -l print-ini -d 'Print the settings file a run would use'
complete -c tallyvane-count -s h -l help -d 'Show the usage'
complete -c tallyvane-count -l version -d 'Show the version'
