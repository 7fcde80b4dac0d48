#!/usr/bin/env bash
# Prepares a program folder and starts Dorvex in it in the foreground.
# usage: run-server.sh <path to built Dorvex> <program folder>
#
# Nothing here needs room on the disk to start a folder that has run before:
# what is there already is left as it is, and a write that fails (a full
# disk) is reported and passed over, so the mail there can still be read.
set -euo pipefail
exe=$(realpath "$1")
folder=$2
source_dir=$(dirname "$(realpath "$0")")/..

warn() {
  echo "run-server.sh: $*" >&2
}

# A running server holds a lock on server.lock in its folder (an
# open-file-description lock: the kernel lists it in /proc/locks by the
# file's device and inode). Its pid is in the file.
running_server() {
  local lock=$folder/server.lock major minor inode id
  [[ -f $lock ]] || return 1
  read -r major minor inode < <(stat -L -c '%Hd %Ld %i' "$lock") || return 1
  printf -v id '%02x:%02x:%s' "$major" "$minor" "$inode"
  awk -v id="$id" '$0 ~ /OFDLCK|POSIX/ && $0 ~ "WRITE" { for (i = 1; i <= NF; i++) if ($i == id) found = 1 }
                   END { exit !found }' /proc/locks 2>/dev/null
}

if running_server; then
  pid=$(head -c 32 "$folder/server.lock" 2>/dev/null | tr -dc '0-9' || true)
  warn "a server is already running${pid:+ (PID $pid)} in the program folder $folder; nothing was installed."
  exit 1
fi

# Everything installed is the server's user's alone, whatever the caller's
# umask; the folder itself stays passable (not listable) for the web server's
# user on its way to webmail/www.
umask 077
mkdir -p "$folder"
chmod 0711 "$folder"

# A program is written whole beside the one it replaces, then renamed over
# it, so the folder never holds half a program; one already the same is not
# written again. An interrupted copy is removed.
new=
trap 'rm -f "$new"' EXIT
trap 'exit 1' INT TERM HUP
install_program() {
  local from=$1 to=$2
  [[ -f $to ]] && cmp -s "$from" "$to" && return 0
  new=$(mktemp "$(dirname "$to")/.$(basename "$to").XXXXXX" 2>/dev/null) &&
    cp "$from" "$new" && chmod 0700 "$new" && sync "$new" && mv -f "$new" "$to" && new= && return 0
  rm -f "$new"
  new=
  if [[ -x $to ]]; then
    warn "$to cannot be replaced (is the disk full?): the one in the folder is used."
    return 0
  fi
  warn "$to cannot be installed."
  return 1
}
install_program "$exe" "$folder/Dorvex"
# The setup wizard lives beside the server.
wizard=$(dirname "$exe")/Initializers
if [[ -x $wizard ]]; then
  install_program "$wizard" "$folder/Initializers" || true
fi

# The templates of the outside programs' configuration; existing files stay.
# Each new file is written whole under another name first: one cut short by
# a full disk would otherwise stay, and never be copied again.
install_missing_files() {
  local from=$1 to=$2 path missing=0
  while IFS= read -r -d '' path; do
    path=${path#./}
    if [[ -d $from/$path ]]; then
      mkdir -p "$to/$path" || missing=1
    elif [[ ! -e $to/$path && ! -L $to/$path ]]; then
      cp "$from/$path" "$to/$path.new$$" && mv -n "$to/$path.new$$" "$to/$path" || missing=1
      rm -f "$to/$path.new$$"
    fi
  done < <(cd "$from" && find . -mindepth 1 -print0)
  return $missing
}
install_missing_files "$source_dir/dist" "$folder" || warn "some files of dist/ could not be copied (is the disk full?)."

cd "$folder"
export ZQ_LOCK_DIR=${ZQ_LOCK_DIR:-$PWD/.locks}
export ZQ_ETC=${ZQ_ETC:-$PWD/.etc}

# The key store names the program folder, as an installation records it: the
# script modules (Brantix, Tobrel) and the tools find the folder through it.
# The value file holds "name=data" lines with "\\" escaped; it is rewritten
# whole under the key's lock, keeping the other values, unless it holds the
# folder already.
record_program_folder() {
  local key="$ZQ_ETC/SOFTWARE/Zanth Quorvel/Server" data=${PWD//\\/\\\\}
  if [[ $PWD == *$'\n'* || $PWD == *$'\r'* ]]; then
    echo "run-server.sh: the program folder's name holds a line break" >&2
    exit 1
  fi
  if [[ -f $key/.values && $(grep -i '^progpath=' "$key/.values") == "ProgPath=$data" ]]; then
    return 0
  fi
  mkdir -p "$key" &&
    (
      flock -x 9 &&
        { { [[ -f $key/.values ]] && grep -vi '^progpath=' "$key/.values" || true
            printf 'ProgPath=%s\n' "$data"; } > "$key/.values.new" &&
            mv -f "$key/.values.new" "$key/.values" || { rm -f "$key/.values.new"; false; }; }
    ) 9>>"$key/.lock"
}
record_program_folder || warn "the program folder cannot be recorded in $ZQ_ETC (is the disk full?)."

# A folder without a mail domain gets one from the headless wizard: the
# machine's name (or DORVEX_DOMAIN) with a postmaster mailbox, whose password
# is printed once. A folder that has a domain stays as it is.
if [[ -x ./Initializers ]]; then
  domain=${DORVEX_DOMAIN:-$(hostname -f 2>/dev/null || hostname)}
  domain=${domain,,}
  [[ $domain == *.* ]] || domain=$domain.localdomain
  ./Initializers --batch --first-run --mailbox postmaster --domain "$domain" --random-password --online --no-tests ||
    warn "the setup wizard did not finish; the server starts as the folder is."
fi
exec ./Dorvex /alone
