#!/usr/bin/env bash
# Prepares a program folder and starts Dorvex in it in the foreground.
# usage: run-server.sh <path to built Dorvex> <program folder>
set -euo pipefail
exe=$(realpath "$1")
folder=$2
source_dir=$(dirname "$(realpath "$0")")/..
# Everything installed is the server's user's alone, whatever the caller's
# umask; the folder itself stays passable (not listable) for the web server's
# user on its way to webmail/www.
umask 077
mkdir -p "$folder"
chmod 0711 "$folder"
cp -f "$exe" "$folder/Dorvex"
# The setup wizard lives beside the server.
wizard=$(dirname "$exe")/Initializers
[[ -x $wizard ]] && cp -f "$wizard" "$folder/Initializers"
# The templates of the outside programs' configuration; existing files stay.
cp -rn "$source_dir/dist/." "$folder/"
cd "$folder"
export ZQ_LOCK_DIR=${ZQ_LOCK_DIR:-$PWD/.locks}
export ZQ_ETC=${ZQ_ETC:-$PWD/.etc}

# The key store names the program folder, as an installation records it: the
# script modules (Brantix, Tobrel) and the tools find the folder through it.
# The value file holds "name=data" lines with "\\" escaped; it is rewritten
# whole under the key's lock, keeping the other values.
record_program_folder() {
  local key="$ZQ_ETC/SOFTWARE/Zanth Quorvel/Server" data=${PWD//\\/\\\\}
  if [[ $PWD == *$'\n'* || $PWD == *$'\r'* ]]; then
    echo "run-server.sh: the program folder's name holds a line break" >&2
    exit 1
  fi
  mkdir -p "$key"
  (
    flock -x 9
    { [[ -f $key/.values ]] && grep -vi '^progpath=' "$key/.values" || true
      printf 'ProgPath=%s\n' "$data"; } > "$key/.values.new"
    mv -f "$key/.values.new" "$key/.values"
  ) 9>>"$key/.lock"
}
record_program_folder

# A folder without a mail domain gets one from the headless wizard: the
# machine's name (or DORVEX_DOMAIN) with a postmaster mailbox, whose password
# is printed once. A folder that has a domain stays as it is.
if [[ -x ./Initializers ]]; then
  domain=${DORVEX_DOMAIN:-$(hostname -f 2>/dev/null || hostname)}
  domain=${domain,,}
  [[ $domain == *.* ]] || domain=$domain.localdomain
  ./Initializers --batch --first-run --mailbox postmaster --domain "$domain" --random-password --online --no-tests
fi
exec ./Dorvex /alone
