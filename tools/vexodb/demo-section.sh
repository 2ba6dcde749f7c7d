# For scripts/demo, before its final exec of demo_host: add vexodb to the build line
# (--target demo_host vexodb), then import the example collection into a fresh database and
# show what the tool does with it. $build is the demo's build folder.
vexodb="$build/tools/vexodb"
work=$(mktemp -d)
cds=$work/cds
mkdir "$cds"
"$vexodb" create "$cds"
# The collection holds one damaged file on purpose: import reports it and exits 1.
"$vexodb" import "$cds" examples/data || true
"$vexodb" list "$cds" --by artist
"$vexodb" list "$cds" --by title
"$vexodb" find "$cds" --title "Amber Road"
"$vexodb" check "$cds"
"$vexodb" export "$cds" > "$work/discs.jsonl"
head -n 3 "$work/discs.jsonl"
rm -rf "$work"
