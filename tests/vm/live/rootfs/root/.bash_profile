# Once per boot, on the serial console only: the unattended installation.
case $(tty) in
  /dev/ttyS0 | /dev/ttyAMA0)
    if mkdir /run/zorv-autorun 2>/dev/null; then
      /usr/local/sbin/zorv-autorun
    fi
    ;;
esac
