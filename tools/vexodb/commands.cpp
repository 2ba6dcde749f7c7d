// The table of subcommands with their help texts.
#include "cli.h"

namespace vexodb_cli {

// Supplies the one table that ties each subcommand's name to its summary, its full help text and
// the function that runs it. Those functions take the argument strings and return the exit status.
// The help is plain text, separate from the option lists the functions hand to ParseArgs, so a new
// option, default or exit status has to be changed in both places: the artist default of list, for
// instance, stands here and again in RunList. A null summary, as serve-load has, is allowed, so
// code that prints summaries must test for it before using the pointer.
const std::vector<Command>& Commands() {
  // Built once, on the first call, and kept until the program ends; the language makes that first
  // initialization thread-safe. Each entry is filled by position: name, summary, usage, function.
  // Adjacent string literals join into one, so a usage text runs until the comma before its
  // function, and each line needs its own \n or it merges with the next. A comma lost between
  // summary and usage would join those two as well and shift the fields after them. Entries keep
  // the order written here for anyone who walks the table.
  static const std::vector<Command> commands = {
      {"create", "make an empty database in a directory",
       "usage: vexodb create DIR\n"
       "\n"
       "Makes an empty database in the directory DIR: the disc and track data files, their\n"
       "index files and count lists. DIR is made when it is missing, with its parents; it must\n"
       "not hold a database already.\n",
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
       "A disc already in the database (same DISCID, artist, title and category) is not\n"
       "imported again and counted as already present; that is no failure.\n"
       "\n"
       "options:\n"
       "  --sorted            insert every index entry at its place (the default; measured\n"
       "                      faster than --appended up to tens of thousands of files)\n"
       "  --appended          append index entries and sort every index once at the end\n"
       "  --keep-duplicates   import discs that are already in the database again\n"
       "\n"
       "A PATH named .tar, .tar.gz, .tgz, .tar.bz2, .tar.xz or .zip is an archive of xmcd files in\n"
       "the layout of the public dumps (CATEGORY/DISCID); it is read member by member straight\n"
       "from the compressed stream, nothing is unpacked to disk, and the progress bar follows the\n"
       "compressed bytes. Give either archives or files and folders. A bad member is skipped\n"
       "with a one-line reason naming the archive and the member. A member with the DISCID and\n"
       "category of a disc already stored is an update: when its '# Revision:' is higher, it is\n"
       "imported and the older disc is deleted (its records stay in the files, marked deleted,\n"
       "as 'vexodb delete' leaves them); otherwise the member is passed over and the stored disc\n"
       "stays. The revision is kept in bits 16-30 of the disc's flags. With --keep-duplicates\n"
       "every member is imported and nothing is deleted.\n"
       "\n"
       "Exit status 0 when every file was imported or already present, 1 when some file was\n"
       "skipped (could not be used) or on failure.\n",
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
       "usage: vexodb export DIR [--by artist|title|hash] [--xmcd OUTDIR [--force]]\n"
       "\n"
       "Writes every disc with its tracks as one JSON line to standard output, in the order\n"
       "chosen (default: artist). 'vexodb add' reads the same lines back: every field survives,\n"
       "only the ids are those of the new database.\n"
       "\n"
       "With --xmcd, each disc becomes the file OUTDIR/CATEGORY/DISCID, laid out as CDDB clients\n"
       "read it; a disc without a category goes to misc. 'vexodb import' of the folder gives\n"
       "every field back. A file that already holds the disc is left untouched, so a folder\n"
       "can be exported into again; a file that holds something else is kept and reported\n"
       "unless --force replaces it. Of two discs with one category and DISCID only the first\n"
       "is written.\n"
       "\n"
       "options:\n"
       "  --by ORDER     artist, title or hash\n"
       "  --xmcd OUTDIR  write one xmcd file per disc instead of JSON lines\n"
       "  --force        replace files under OUTDIR that hold other discs\n"
       "\n"
       "Exit status 1 when some disc was not written.\n",
       RunExport},
      {"list", "list discs in artist, title or hash order",
       "usage: vexodb list DIR [--by artist|title|hash] [--initial C] [--tracks] [--json]\n"
       "\n"
       "Lists the discs in the order of their artists (default), titles or hash keys.\n"
       "Artists and titles are ordered as the indexes keep them: by first character (Windows-1252\n"
       "order, keys with characters beyond U+00FF last), then by the first six characters.\n"
       "Hash keys are ordered by index bucket, then by key: the bucket is the key's second byte\n"
       "from the right ((key >> 8) & 0xFF), so the order is not numeric. With no disc to show,\n"
       "'no discs' goes to standard error (exit status 0).\n"
       "\n"
       "options:\n"
       "  --by ORDER    artist, title or hash (bucket order, see above)\n"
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
       "the discs with that hash key. Exit status 1 when there is none. The length shown is\n"
       "that of the xmcd header and of 'list': up to the lead-out, from the start of the disc,\n"
       "so with the first track at frame 150 it includes the two seconds before it.\n"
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
      {"serve", "answer CDDB clients (CDDBP and HTTP) from the database",
       "usage: vexodb serve DIR [--bind ADDR] [--cddbp-port N] [--http-port N] [options]\n"
       "\n"
       "Serves the database read-only to CD rippers and players in the CDDB protocol: CDDBP\n"
       "over TCP (default port 8880) and the HTTP form at /~cddb/cddb.cgi (GET or POST with cmd,\n"
       "hello and proto; default port 8080), protocol levels 1 to 6 (UTF-8 at 6, Latin-1 below).\n"
       "Commands: cddb hello, cddb query, cddb read, cddb lscat, discid, proto, sites, stat, ver,\n"
       "help, quit; cddb write is refused (401). A query finds the discs with the disc id (exact\n"
       "matches); when there is none, the discs with as many tracks whose every track start\n"
       "lies within --fuzz frames of the query's and whose length is within that many seconds\n"
       "plus one (inexact matches, closest first, at most 20). A disc without a category is\n"
       "served as misc. The database is opened once and used by one thread; SIGTERM or SIGINT\n"
       "closes every connection and then the database. The first line on standard output names\n"
       "the addresses served (with port 0 the system picks a free port).\n"
       "\n"
       "options:\n"
       "  --bind ADDR           address to listen on (default 127.0.0.1; 0.0.0.0 for every one)\n"
       "  --cddbp-port N        CDDBP port (default 8880; 0 any free port; off for none)\n"
       "  --http-port N         HTTP port (default 8080; 0 any free port; off for none)\n"
       "  --max-connections N   connections at once, both transports (default 256); more are\n"
       "                        refused with 433 (CDDBP) or 503 (HTTP)\n"
       "  --idle-timeout S      close a connection that sends no whole command for S seconds\n"
       "                        (default 60)\n"
       "  --max-line N          longest CDDBP command line in bytes (default 4096); longer ones\n"
       "                        get 500 and are dropped\n"
       "  --max-request N       largest HTTP request in bytes (default 16384)\n"
       "  --fuzz FRAMES         tolerance of inexact matches (default 225, 3 seconds)\n",
       RunServe},
      {"serve-load", nullptr,
       "usage: vexodb serve-load HOST PORT ARCHIVE [--clients N] [--queries N] [--sample N] [--seed N]\n"
       "\n"
       "Measures a running 'vexodb serve': N clients at once (default 1) each hold one CDDBP\n"
       "conversation and send --queries queries (default 2000), half exact (a disc's own id and\n"
       "table of contents, from the first --sample discs of ARCHIVE) and half inexact (an id no\n"
       "disc has, every track start moved by up to 100 frames). Prints queries a second, latency\n"
       "percentiles and the number of unexpected replies (exit status 1 when there are any).\n",
       RunServeLoad},
      {"generate", "write made-up xmcd files (or a dump archive) for trying out imports",
       "usage: vexodb generate OUTDIR COUNT [--seed N]\n"
       "\n"
       "Writes COUNT made-up xmcd files into category folders under OUTDIR, with DISCIDs that\n"
       "agree with their tables of contents and no two discs of one category sharing a DISCID;\n"
       "for measuring imports. An OUTDIR named like an archive (.tar, .tar.gz, .tar.bz2, .tar.xz,\n"
       ".zip) gets one archive in the dump layout instead. The same seed (default 1) gives the\n"
       "same discs.\n",
       RunGenerate},
  };
  // Returns a reference to the static table, not a copy, so references to its entries stay valid
  // between calls. The table is const and does not change after it is built.
  return commands;
}

}  // namespace vexodb_cli
