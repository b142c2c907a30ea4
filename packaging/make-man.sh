#!/usr/bin/env bash
# Writes the manual page scrivelle(1) on standard output, from the program's
# own help: its description, every command with its arguments and options,
# the exit codes and the examples. The page then says what the program says.
#
#   packaging/make-man.sh PROGRAM VERSION DATE
set -euo pipefail
program=${1:?the scrivelle program}
version=${2:?the version}
date=${3:?the release date, YYYY-MM-DD}

# Help text as roff text: backslashes and minus signs escaped.
help() { "$program" "$@" --help | sed -e 's/\\/\\e/g' -e 's/-/\\-/g'; }

top=$(help)
commands=$("$program" --help | awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit }
    on && /^  [^ ]/ { print $1 }')
[ -n "$commands" ] || { echo "no commands in $program --help" >&2; exit 1; }

# The entries of the help section HEADING ("  SPEC  TEXT", the text going on
# in lines indented past the spec's column) as tagged paragraphs, each text
# line behind \& so that none starts a request. The help option, which every
# command has, is left out: the page names it once.
entries() {
    awk -v heading="$1" '
        function flush() {
            if (spec != "" && spec != "\\-h,\\-\\-help") {
                gsub(/^ +| +$/, "", text); gsub(/  +/, " ", text)
                print ".TP"; print "\\fB" spec "\\fR"; print "\\&" text
            }
            spec = ""; text = ""
        }
        $0 == heading { on = 1; next }
        on && /^$/ { exit }
        on && /^  [^ ]/ {
            flush()
            line = substr($0, 3)
            at = index(line, "  ")
            if (at) { spec = substr(line, 1, at - 1); text = substr(line, at) } else spec = line
            next
        }
        on { text = text " " $0 }
        END { flush() }'
}

footer=$(printf '%s\n' "$top" | awk '/^Examples:/ { on = 1 } on')

printf '.TH SCRIVELLE 1 "%s" "Scrivelle %s" "User Commands"\n' "$date" "$version"
cat <<'ROFF'
.SH NAME
scrivelle \- redraw pictures as short pen strokes with the Scrivelle effect module
.SH SYNOPSIS
.B scrivelle
.I COMMAND
.RI [ OPTIONS "] [" ARGUMENTS ]
.br
.B scrivelle
.BR \-\-help " | " \-\-version
.SH DESCRIPTION
ROFF
printf '%s\n' "$top" | sed -n '1s/^scrivelle: //p' | sed 's/^./\u&/; s/^/\\\&/'
cat <<'ROFF'
.PP
A command's options follow its name.
.B scrivelle
.I COMMAND
.B \-\-help
prints the help of one command, as given below.
.SH OPTIONS
ROFF
printf '%s\n' "$top" | entries 'Options:'
cat <<'ROFF'
.TP
.B "\-h, \-\-help"
\&print the help and exit; after a command, that command's help
.SH COMMANDS
ROFF
for command in $commands; do
    text=$(help "$command")
    echo ".SS $command" | sed 's/-/\\-/g'
    printf '%s\n' "$text" | sed -n '1s/^/\\\&/p'
    echo '.PP'
    printf '%s\n' "$text" | sed -n 's/^Usage: /.B /p'
    printf '%s\n' "$text" | entries 'Positionals:'
    printf '%s\n' "$text" | entries 'Options:'
done
echo '.SH EXIT STATUS'
# "Exit codes: 0 done, 1 failed, ... (a, b)." as one entry per code.
printf '%s\n' "$footer" | awk '/Exit codes:/ { on = 1; sub(/.*Exit codes: */, "") } on' | tr '\n' ' ' |
    awk '{
        sub(/[. ]+$/, "")
        depth = 0; item = ""
        for (i = 1; i <= length($0); i++) {
            c = substr($0, i, 1)
            if (c == "(") depth++
            if (c == ")") depth--
            if (c == "," && depth == 0) { print item; item = ""; continue }
            item = item c
        }
        print item
    }' | awk '{ code = $1; $1 = ""; sub(/^ +/, ""); print ".TP"; print ".B " code; print "\\&" $0 }'
echo '.SH EXAMPLES'
printf '%s\n' "$footer" | awk '/^Examples:/ { next } /^Run / { exit }
    {
        sub(/^ +/, "")
        at = index($0, "  ")
        if (at) { command = substr($0, 1, at - 1); text = substr($0, at); sub(/^ +/, "", text) }
        else { command = $0; text = "" }
        print ".TP"; print "\\fB" command "\\fR"
        if (text != "") print "\\&" text
    }'
cat <<'ROFF'
.SH FILES
.TP
.I /usr/lib/gimp/2.0/plug\-ins/scrivelle/scrivelle
the GIMP 2.10 plug\-in of the same effect, under Filters > Artistic > Scrivelle
.SH SEE ALSO
.BR gimp (1),
.I /usr/share/doc/scrivelle/README.md
ROFF
