// The table of subcommands with their help texts.
#include "cli.h"

namespace vexodb_cli {

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"create", "make an empty database in a directory",
       "usage: vexodb create DIR\n"
       "\n"
       "Makes an empty database in the existing directory DIR: the disc and track data files,\n"
       "their index files and count lists. DIR must not hold a database already.\n",
       RunCreate},
      {"stats", "counts, file sizes and index bucket fill",
       "usage: vexodb stats DIR\n"
       "\n"
       "Shows the number of live and deleted discs and tracks, how many records are stored\n"
       "narrow (Windows-1252) and wide (UTF-16), the sizes of the files, and how the keys are\n"
       "spread over the 256 narrow index buckets and the wide one.\n",
       RunStats},
      {"import", "read xmcd files or folders of them",
       "usage: vexodb import DIR PATH... [--sorted | --appended] [--keep-duplicates]\n"
       "\n"
       "Adds the discs described by xmcd files (the text format of the public CD metadata\n"
       "services). A PATH that is a folder is walked recursively; the name of the folder that\n"
       "holds a file is its category (blues, classical, country, data, folk, jazz, misc,\n"
       "newage, reggae, rock, soundtrack; others count as none). Files are read as UTF-8 when\n"
       "they are valid UTF-8, else as Latin-1.\n"
       "\n"
       "A file that cannot be used is skipped with a one-line reason naming the file and line;\n"
       "the import goes on. A DISCID that disagrees with the id computed from the file's track\n"
       "offsets and disc length is reported, and the disc is imported with flag 8 set.\n"
       "A disc already in the database (same DISCID, artist, title and category) is skipped.\n"
       "\n"
       "options:\n"
       "  --sorted            insert every index entry at its place (the default; measured\n"
       "                      faster than --appended up to tens of thousands of files)\n"
       "  --appended          append index entries and sort every index once at the end\n"
       "  --keep-duplicates   import discs that are already in the database again\n"
       "\n"
       "Exit status 0 when every file was imported, 1 when some were skipped or on failure.\n",
       RunImport},
      {"add", "add discs given as JSON lines on standard input",
       "usage: vexodb add DIR [--sorted | --appended] < discs.jsonl\n"
       "\n"
       "Reads one disc per line as a JSON object, in the form that 'vexodb export' writes:\n"
       "  {\"hashKey\":\"08025603\",\"artist\":\"...\",\"title\":\"...\",\"text1\":\"...\",\"text2\":\"...\",\n"
       "   \"value1\":0,\"value2\":0,\"flags\":0,\"shortValue\":0,\"code\":255,\n"
       "   \"tracks\":[{\"title\":\"...\",\"artist\":\"...\",\"text1\":\"...\",\"text2\":\"...\",\"text3\":\"...\",\n"
       "              \"value1\":0,\"value2\":0,\"flags\":0,\"shortValue\":0,\"code\":255}]}\n"
       "Only hashKey is required. \"id\", \"cdId\" and \"value3\" are ignored: the database assigns\n"
       "ids and keeps value3 itself. Flag bits 0 and 1 belong to the database and are cleared.\n"
       "A bad line is skipped with a message naming its line; the others are added.\n"
       "\n"
       "options:\n"
       "  --sorted     insert index entries at their place (the default)\n"
       "  --appended   append index entries and sort every index at the end\n",
       RunAdd},
      {"export", "write all discs as JSON lines or xmcd files",
       "usage: vexodb export DIR [--by artist|title|hash] [--xmcd OUTDIR]\n"
       "\n"
       "Writes every disc with its tracks as one JSON line to standard output, in the order\n"
       "chosen (default: artist). 'vexodb add' reads the same lines back: every field survives,\n"
       "only the ids are those of the new database.\n"
       "\n"
       "options:\n"
       "  --by ORDER     artist, title or hash\n"
       "  --xmcd OUTDIR  write one xmcd file per disc instead, as OUTDIR/CATEGORY/DISCID\n",
       RunExport},
      {"list", "list discs in artist, title or hash order",
       "usage: vexodb list DIR [--by artist|title|hash] [--initial C] [--tracks] [--json]\n"
       "\n"
       "Lists the discs in the order of their artists (default), titles or hash keys.\n"
       "\n"
       "options:\n"
       "  --by ORDER    artist, title or hash\n"
       "  --initial C   only discs whose artist (or title) begins with the character C\n"
       "  --tracks      show each disc's tracks\n"
       "  --json        one JSON line per disc instead of aligned text\n",
       RunList},
      {"find", "find discs by title, artist, hash key or id",
       "usage: vexodb find DIR (--title T | --artist A | --hash KEY | --id ID) [--tracks] [--json]\n"
       "\n"
       "Finds the discs whose title or artist is exactly T or A (case matters), whose hash key\n"
       "(DISCID, hexadecimal) is KEY, or the disc with the id ID.\n"
       "Exit status 1 when nothing is found.\n"
       "\n"
       "options:\n"
       "  --tracks   show each disc's tracks\n"
       "  --json     one JSON line per disc\n",
       RunFind},
      {"show", "show one disc with its tracks",
       "usage: vexodb show DIR ID [--json]\n"
       "\n"
       "Shows every field of the disc with id ID and of its tracks.\n",
       RunShow},
      {"lookup", "find a disc from its table of contents",
       "usage: vexodb lookup DIR --toc OFFSET... LEADOUT [--json]\n"
       "\n"
       "Computes the disc id of the public CD metadata services from a table of contents,\n"
       "the start of each track and then the lead-out, all in frames (75 a second, counted\n"
       "from the start of the lead-in, so the first track usually starts at 150), and shows\n"
       "the discs with that hash key. Exit status 1 when there is none.\n"
       "\n"
       "example: vexodb lookup db --toc 150 15000 30000 45000\n",
       RunLookup},
      {"delete", "delete a disc and its tracks",
       "usage: vexodb delete DIR ID\n"
       "\n"
       "Deletes the disc with id ID and its tracks. Their records stay in the data files,\n"
       "marked deleted; ids of other discs do not change.\n",
       RunDelete},
      {"sort", "sort every index",
       "usage: vexodb sort DIR\n"
       "\n"
       "Sorts all index files of both tables: keys with the same six-character prefix are put\n"
       "in the order of their whole keys.\n",
       RunSort},
      {"save", "write every index back",
       "usage: vexodb save DIR\n"
       "\n"
       "Writes all changed index files of both tables and drops them from memory.\n",
       RunSave},
      {"repair", "rebuild whatever check finds wrong",
       "usage: vexodb repair DIR [--force] [--quiet]\n"
       "\n"
       "Runs the check and, when it finds a problem (or with --force), rebuilds the database so\n"
       "that the check passes and every intact disc is kept:\n"
       "- when every record is sound (index files or count lists lost or damaged, a database not\n"
       "  closed cleanly, a last record cut short), the indexes, count lists and header counts are\n"
       "  rebuilt from the records; ids stay as they are;\n"
       "- when records are damaged, every intact disc with its intact tracks is copied into new\n"
       "  files, which then take the place of the old ones; ids change (the old and new ids are\n"
       "  listed in the backup folder's ids.txt), and each disc or track not kept is named.\n"
       "Tracks left behind by a disc add that a crash cut short are deleted. The old files are\n"
       "kept in DIR/repair-backup-DATE-TIME until you remove it. A database that another\n"
       "process has open is left alone.\n"
       "\n"
       "options:\n"
       "  --force   rebuild even when the check finds nothing\n"
       "  --quiet   no progress bar\n",
       RunRepair},
      {"check", "verify every invariant of the files",
       "usage: vexodb check DIR [--max-problems N] [--quiet]\n"
       "\n"
       "Reads the database files without changing them and verifies their headers, the records\n"
       "(also that their numbers are ones the tool writes), the count lists, every index entry\n"
       "(bucket, prefix, order, target) and the links between discs and tracks. Prints each\n"
       "problem on one line, or 'ok'. A database that another process has open is not judged.\n"
       "Exit status 0 only when there is no problem.\n"
       "\n"
       "options:\n"
       "  --max-problems N   print at most N problems (default 100, 0 for all)\n"
       "  --quiet            no progress bar\n",
       RunCheck},
      {"generate", nullptr,
       "usage: vexodb generate OUTDIR COUNT [--seed N]\n"
       "\n"
       "Writes COUNT made-up xmcd files into category folders under OUTDIR, with DISCIDs that\n"
       "agree with their tables of contents; for measuring imports.\n",
       RunGenerate},
  };
  return commands;
}

}  // namespace vexodb_cli
