# The prompt of Zorv Linux.
[ -n "${BASH_VERSION:-}" ] && PS1='\u@\h:\w\$ '
