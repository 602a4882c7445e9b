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
#   test-postgres.sh create-standby DIR PRIMARY_DIR
#                                  a hot standby of the cluster of PRIMARY_DIR, started; destroy
#                                  removes it as any other
#   test-postgres.sh create-debian|restart-debian|destroy-debian DIR
#                                  the same for a cluster laid out as Debian's (below), as root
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
local replication gemmora_test trust
local all +password_login scram-sha-256
local all all trust
EOF
  start_cluster "$cluster"
  as_server "$bin/psql" -X -q -h "$cluster" -U gemmora_test -d postgres \
    -c "CREATE ROLE password_login NOLOGIN" >/dev/null
}

# A cluster laid out as Debian lays out its own, for README's set-up: the configuration in
# "$cluster/etc" (postgresql.conf naming the data folder, pg_hba.conf with Debian's lines,
# conf.d/), the data in "$cluster/data", listening on localhost at the port in DIR/port and on a
# socket in "$cluster/run", run by the "postgres" account. Only as root, where that account is.
create_debian() {
  local dir=$1
  destroy "$dir"
  mkdir -p -- "$dir"
  local cluster
  cluster=$(mktemp -d /tmp/gemmora-pg.XXXXXX)
  chown postgres:postgres "$cluster"
  echo "$cluster" >"$dir/cluster"
  as_postgres mkdir "$cluster/etc" "$cluster/etc/conf.d" "$cluster/run"
  as_postgres "$bin/initdb" -D "$cluster/data" -U postgres --encoding=UTF8 --locale=C.UTF-8 \
    --no-sync >"$cluster/initdb.log" 2>&1 || {
    cat "$cluster/initdb.log" >&2
    exit 1
  }
  as_postgres mv "$cluster/data/postgresql.conf" "$cluster/data/pg_hba.conf" \
    "$cluster/data/pg_ident.conf" "$cluster/etc/"
  as_postgres tee -a "$cluster/etc/postgresql.conf" >/dev/null <<EOF
data_directory = '$cluster/data'
hba_file = '$cluster/etc/pg_hba.conf'
ident_file = '$cluster/etc/pg_ident.conf'
listen_addresses = 'localhost'
unix_socket_directories = '$cluster/run'
ssl = off
fsync = off
include_dir = 'conf.d'
EOF
  as_postgres tee "$cluster/etc/pg_hba.conf" >/dev/null <<EOF
local all postgres peer
local all all peer
host all all 127.0.0.1/32 scram-sha-256
host all all ::1/128 scram-sha-256
EOF
  local port
  for port in $(shuf -i 20000-40000 -n 20); do
    as_postgres tee "$cluster/etc/conf.d/00-port.conf" >/dev/null <<EOF
port = $port
EOF
    if as_postgres "$bin/pg_ctl" -D "$cluster/etc" -l "$cluster/server.log" -w -t 60 -s start; then
      echo "$port" >"$dir/port"
      return 0
    fi
  done
  cat "$cluster/server.log" >&2
  exit 1
}

as_postgres() {
  setpriv --reuid=postgres --regid=postgres --init-groups -- "$@"
}

restart_debian() {
  local cluster
  cluster=$(cluster_of "$1")
  as_postgres "$bin/pg_ctl" -D "$cluster/etc" -l "$cluster/server.log" -w -t 60 -s restart
}

destroy_debian() {
  local dir=$1
  [[ -f "$dir/cluster" ]] || return 0
  local cluster
  cluster=$(cat "$dir/cluster")
  if [[ "$cluster" == /tmp/gemmora-pg.* && -d "$cluster/etc" ]]; then
    as_postgres "$bin/pg_ctl" -D "$cluster/etc" -m immediate -w -t 60 -s stop || true
    rm -rf -- "$cluster"
  fi
  rm -f -- "$dir/cluster" "$dir/port"
}

create_standby() {
  local dir=$1 primary
  primary=$(cluster_of "$2")
  destroy "$dir"
  mkdir -p -- "$dir"
  local cluster
  cluster=$(mktemp -d /tmp/gemmora-pg.XXXXXX)
  if [[ $(id -u) -eq 0 ]]; then chown "$account:$account" "$cluster"; fi
  echo "$cluster" >"$dir/cluster"
  as_server "$bin/pg_basebackup" -h "$primary" -U gemmora_test -D "$cluster/data" -R \
    -X stream --checkpoint=fast --no-sync >"$cluster/basebackup.log" 2>&1 || {
    cat "$cluster/basebackup.log" >&2
    exit 1
  }
  as_server tee -a "$cluster/data/postgresql.conf" >/dev/null <<EOF
unix_socket_directories = '$cluster'
EOF
  start_cluster "$cluster"
}

(($# >= 2)) || usage
command=$1
dir=$2
case "$command" in
create) create "$dir" ;;
start) start_cluster "$(cluster_of "$dir")" ;;
stop) stop_cluster "$(cluster_of "$dir")" "${3:-fast}" ;;
destroy) destroy "$dir" ;;
create-standby) create_standby "$dir" "${3:?the primary DIR}" ;;
create-debian) create_debian "$dir" ;;
restart-debian) restart_debian "$dir" ;;
destroy-debian) destroy_debian "$dir" ;;
*) usage ;;
esac
