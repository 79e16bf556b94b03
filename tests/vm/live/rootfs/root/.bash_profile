# Once per boot, on the serial console only: the unattended installation.
if [ "$(tty)" = /dev/ttyS0 ] && mkdir /run/zorv-autorun 2>/dev/null; then
  /usr/local/sbin/zorv-autorun
fi
