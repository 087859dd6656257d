#!/bin/sh
# A stand-in for the overlay compile command, run by the compile job's tests.
#   print FILE CODE   prints FILE byte for byte and exits with CODE
#   env               prints its working folder and environment, then a good result line
#   hang              starts a helper in its process group, names it, and waits for good
case "$1" in
  print)
    cat "$2"
    exit "$3"
    ;;
  env)
    pwd
    env
    echo "PSX_SHARD_RESULT ok=0 failed=0 skipped=0"
    ;;
  hang)
    sleep 600 &
    echo "helper $!"
    wait
    ;;
  *)
    echo "unknown mode $1"
    exit 2
    ;;
esac
