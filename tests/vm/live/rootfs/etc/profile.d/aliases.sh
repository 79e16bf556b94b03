# Aliases of Zorv Linux.
alias ll='ls -l'
