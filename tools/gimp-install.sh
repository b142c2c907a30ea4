#!/usr/bin/env bash
# Installs the GIMP plug-in into a GIMP 2.10 profile's plug-in folder, as
# plug-ins/scrivelle/scrivelle (GIMP 2.10 runs a program in a folder of its
# own name). The profile is GIMP2_DIRECTORY when set, else the user's.
#
#   tools/gimp-install.sh PLUG-IN-PROGRAM
set -euo pipefail
program=${1:?the plug-in program to install (build/<preset>/bin/scrivelle-gimp)}
[ -x "$program" ] || { echo "no plug-in program at $program" >&2; exit 1; }
profile=${GIMP2_DIRECTORY:-${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10}
folder=$profile/plug-ins/scrivelle
mkdir -p "$folder"
# A new file renamed over the old one: a GIMP that is running the plug-in
# keeps its program.
install -m 755 "$program" "$folder/.scrivelle.new"
mv -f "$folder/.scrivelle.new" "$folder/scrivelle"
echo "installed $folder/scrivelle; it is under Filters > Artistic > Scrivelle once GIMP is (re)started"
