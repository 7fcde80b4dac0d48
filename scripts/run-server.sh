#!/usr/bin/env bash
# Prepares a program folder and starts Dorvex in it in the foreground.
# usage: run-server.sh <path to built Dorvex> <program folder>
set -euo pipefail
exe=$(realpath "$1")
folder=$2
source_dir=$(dirname "$(realpath "$0")")/..
mkdir -p "$folder"
cp -f "$exe" "$folder/Dorvex"
# The templates of the outside programs' configuration; existing files stay.
cp -rn "$source_dir/dist/." "$folder/"
cd "$folder"
export ZQ_LOCK_DIR=${ZQ_LOCK_DIR:-$PWD/.locks}
export ZQ_ETC=${ZQ_ETC:-$PWD/.etc}
exec ./Dorvex /alone
