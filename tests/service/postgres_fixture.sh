#!/usr/bin/env bash
# A throwaway PostgreSQL server for the store tests.
#
#   postgres_fixture.sh start STATE_DIR   initdb a cluster in a fresh temporary
#                                         directory, start it on a free port of
#                                         127.0.0.1 (unix socket in that
#                                         directory), write its URL to
#                                         STATE_DIR/url
#   postgres_fixture.sh stop STATE_DIR    stop it and remove the cluster
#
# As root the server runs as the unprivileged user nobody. Without Debian's
# postgresql package no URL is written and the tests skip PostgreSQL.
set -euo pipefail

cmd=${1:?start or stop}
state=${2:?state directory}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
run=()
[ "$(id -u)" -eq 0 ] && run=(runuser -u nobody --)

case "$cmd" in
start)
  mkdir -p "$state"
  rm -f "$state/url" "$state/cluster"
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "no PostgreSQL server installed: the PostgreSQL store tests are skipped"
    exit 0
  fi
  cluster=$(mktemp -d /tmp/korvane-pg.XXXXXX)
  echo "$cluster" >"$state/cluster"
  [ ${#run[@]} -gt 0 ] && chown nobody "$cluster"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "${run[@]}" "$bindir/initdb" -D "$cluster/data" -U korvane --auth=trust --encoding=UTF8 --locale=C \
    >"$cluster/initdb.log" 2>&1 || { cat "$cluster/initdb.log"; exit 1; }
  "${run[@]}" "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $cluster -c max_connections=200" start >/dev/null \
    || { cat "$cluster/server.log"; exit 1; }
  echo "postgresql://korvane@127.0.0.1:$port/postgres" >"$state/url"
  echo "PostgreSQL test server on 127.0.0.1:$port"
  ;;
stop)
  [ -f "$state/cluster" ] || exit 0
  cluster=$(cat "$state/cluster")
  if [ -d "$cluster/data" ]; then
    "${run[@]}" "$bindir/pg_ctl" -D "$cluster/data" -m fast -w -t 60 stop >/dev/null || true
  fi
  case "$cluster" in /tmp/korvane-pg.*) rm -rf "$cluster" ;; esac
  rm -f "$state/url" "$state/cluster"
  ;;
*)
  echo "usage: postgres_fixture.sh start|stop STATE_DIR" >&2
  exit 2
  ;;
esac
