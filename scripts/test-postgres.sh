#!/usr/bin/env bash
# A PostgreSQL 15 server for the database tests, in a scratch folder of its own: no TCP port, a
# Unix socket in that folder, trust for the test's superuser "gemmora_test" and a password for
# the members of the role "password_login". Run as root, the server runs as the unprivileged
# account 65534.
#
#   test-postgres.sh create DIR    a new cluster, started; DIR/cluster names its folder, which is
#                                  also the socket's folder (host=$(cat DIR/cluster))
#   test-postgres.sh start DIR     starts the cluster again (after a stop)
#   test-postgres.sh stop DIR [fast|immediate]
#   test-postgres.sh destroy DIR   stops the cluster at once and removes it
#
# The cluster lives in a fresh folder under /tmp, whatever DIR is: a socket's path must stay
# short, and the server's account must be able to reach it.
set -euo pipefail

bin=${GEMMORA_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}
account=65534

usage() {
  echo "usage: $0 create|start|stop|destroy DIR [fast|immediate]" >&2
  exit 2
}

as_server() {
  if [[ $(id -u) -eq 0 ]]; then
    setpriv --reuid=$account --regid=$account --clear-groups -- "$@"
  else
    "$@"
  fi
}

cluster_of() {
  [[ -f "$1/cluster" ]] || {
    echo "$0: no test cluster recorded in $1" >&2
    exit 1
  }
  cat "$1/cluster"
}

start_cluster() {
  local cluster=$1
  as_server "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 -s start ||
    {
      cat "$cluster/server.log" >&2
      exit 1
    }
}

stop_cluster() {
  local cluster=$1 mode=$2
  if as_server "$bin/pg_ctl" -D "$cluster/data" status >/dev/null 2>&1; then
    as_server "$bin/pg_ctl" -D "$cluster/data" -m "$mode" -w -t 60 -s stop
  fi
}

destroy() {
  local dir=$1
  [[ -f "$dir/cluster" ]] || return 0
  local cluster
  cluster=$(cat "$dir/cluster")
  # Only a folder this script made: a name of its pattern holding a cluster.
  if [[ "$cluster" == /tmp/gemmora-pg.* && -d "$cluster/data" ]]; then
    stop_cluster "$cluster" immediate || true
    rm -rf -- "$cluster"
  fi
  rm -f -- "$dir/cluster"
}

create() {
  local dir=$1
  destroy "$dir" # what a run that was killed left behind
  mkdir -p -- "$dir"
  local cluster
  cluster=$(mktemp -d /tmp/gemmora-pg.XXXXXX)
  if [[ $(id -u) -eq 0 ]]; then chown "$account:$account" "$cluster"; fi
  echo "$cluster" >"$dir/cluster"
  as_server "$bin/initdb" -D "$cluster/data" -U gemmora_test --auth=trust --encoding=UTF8 \
    --locale=C --no-sync >"$cluster/initdb.log" 2>&1 || {
    cat "$cluster/initdb.log" >&2
    exit 1
  }
  # Durability against a power cut is not under test (a stopped server is: its WAL is written
  # before every commit returns), so the server skips fsync.
  as_server tee -a "$cluster/data/postgresql.conf" >/dev/null <<EOF
listen_addresses = ''
unix_socket_directories = '$cluster'
port = 5432
max_connections = 300
fsync = off
full_page_writes = off
log_min_messages = warning
EOF
  as_server tee "$cluster/data/pg_hba.conf" >/dev/null <<EOF
local all gemmora_test trust
local all +password_login scram-sha-256
local all all trust
EOF
  start_cluster "$cluster"
  as_server "$bin/psql" -X -q -h "$cluster" -U gemmora_test -d postgres \
    -c "CREATE ROLE password_login NOLOGIN" >/dev/null
}

(($# >= 2)) || usage
command=$1
dir=$2
case "$command" in
create) create "$dir" ;;
start) start_cluster "$(cluster_of "$dir")" ;;
stop) stop_cluster "$(cluster_of "$dir")" "${3:-fast}" ;;
destroy) destroy "$dir" ;;
*) usage ;;
esac
