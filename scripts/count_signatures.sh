#!/usr/bin/env bash
# Lists every function declared in a header of the product (toolkit, engine,
# gateway, kavrel, zelmor, bench) that takes more than 8 parameters, marking
# the fixed interfaces of the routines the plug-ins are built around (name and
# parameter count below, no threads or workspace among them); those keep
# their long lists as adapters.
# Prints "count name header [fixed]" lines and a summary; exits 1 when a
# function that is not a fixed interface takes more than 8 parameters.
# Usage: bash scripts/count_signatures.sh [limit]
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${1:-8}

fixed='Est_Newton/18 Est_BIC/19 Est_Kernel/16 Est_Kernel/15 variance3/16 variance3/15
MSE/24 MSE/23 bandwidthselect/27 bandwidthselect/25 varianceBias/25 EstBias/22
plvcsim/29 TestNonParam/23 TestNonParamBootstrap/28 Est_Kernel_H0/20'

list=$(mktemp)
trap 'rm -f "$list"' EXIT
status=0
headers=$(ls toolkit/*.h engine/*.h gateway/*.h kavrel/*.h zelmor/*.h bench/*.h 2>/dev/null)
awk -v limit="$limit" -v fixed="$fixed" '
# A declaration is a statement at file or struct scope (not inside a body)
# of the form  name(parameters) [const] [= 0]  ended by ";" or "{".
function count(args,    i, ch, dp, c) {
    gsub(/[ \t]+/, " ", args)
    if (args ~ /^ ?(void)? ?$/) return 0
    c = 1; dp = 0
    for (i = 1; i <= length(args); i++) {
        ch = substr(args, i, 1)
        if (ch ~ /[(<{\[]/) dp++
        else if (ch ~ /[)>}\]]/) dp--
        else if (ch == "," && dp == 0) c++
    }
    return c
}
function declaration(st, file,    pre, name, rest, i, ch, dp, args, tail) {
    if (!match(st, /[A-Za-z_][A-Za-z_0-9:~]*[ \t]*\(/)) return
    pre = substr(st, 1, RSTART - 1)
    name = substr(st, RSTART, RLENGTH); sub(/[ \t]*\($/, "", name)
    if (name ~ /^(return|if|while|for|switch|sizeof|decltype|static_assert|alignas|operator)$/) return
    if (pre ~ /[=(]/) return
    rest = substr(st, RSTART + RLENGTH); dp = 1; args = ""
    for (i = 1; i <= length(rest); i++) {
        ch = substr(rest, i, 1)
        if (ch == "(") dp++
        if (ch == ")" && --dp == 0) break
        args = args ch
    }
    tail = substr(rest, i + 1)
    if (tail !~ /^[ \t]*((const|noexcept|override|final|=[ \t]*(0|default|delete))[ \t]*)*$/) return
    c = count(args)
    total++
    if (c <= limit) return
    key = name "/" c
    if ((" " fixedList " ") ~ (" " key " ") && args !~ /Parallel|Work|Extras|Store/) { mark = "fixed"; nfixed++ } else { mark = ""; nown++ }
    printf "%3d  %-28s %s %s\n", c, name, file, mark
}
BEGIN { fixedList = fixed; gsub(/[ \t\n]+/, " ", fixedList) }
FNR == 1 && NR > 1 { scan(prevText, prevFile) ; prevText = "" }
{
    line = $0
    if (line ~ /^[ \t]*#/) line = ""
    sub(/\/\/.*$/, "", line)
    prevText = prevText " " line; prevFile = FILENAME
}
END {
    scan(prevText, prevFile)
    printf "~ %d declarations; above %d parameters: %d fixed interfaces, %d of our own\n", total, limit, nfixed, nown
    exit nown > 0 ? 1 : 0
}
function scan(t, file,    depth, stmt, len, i, ch, paren, kind) {
    depth = 0; stmt = ""; kind[0] = "scope"; paren = 0; len = length(t)
    for (i = 1; i <= len; i++) {
        ch = substr(t, i, 1)
        if (ch == "(") paren++
        else if (ch == ")") paren--
        if (paren > 0) { stmt = stmt ch; continue }
        if (ch == ";" || ch == "{") {
            if (kind[depth] == "scope") declaration(stmt, file)
            if (ch == "{") {
                depth++
                kind[depth] = (stmt ~ /(struct|class|namespace|union)[ \t][^()]*$/ || stmt ~ /extern "C"/) ? "scope" : "body"
            }
            stmt = ""; continue
        }
        if (ch == "}") { depth--; stmt = ""; continue }
        stmt = stmt ch
    }
}
' $headers >"$list" || status=$?
grep -v "^~" "$list" | sort -b -k3,3 -k1,1nr -s
grep "^~" "$list" | cut -c3-
exit $status
