// An xmcd folder as the public CD metadata services and their clients lay it out: one file
// per disc, named by its DISCID, in the folder of its category. Writing the same disc again
// gives the same file, so a folder can be exported into more than once.
#ifndef VEXODB_TOOL_XMCD_FOLDER_H
#define VEXODB_TOOL_XMCD_FOLDER_H

#include <set>
#include <string>

#include "disc_model.h"

namespace vexodb_cli {

// The category folder of a code; codes without a category go to "misc", the services'
// catch-all (an import reads them back as misc).
std::string XmcdCategoryFolder(int code);

// Writes discs into one xmcd folder. A file that already holds the disc's text is left
// untouched; one that holds something else is replaced only when force is set. Two discs of
// one run with the same category and DISCID would need the same file: the second is refused.
class XmcdFolder {
 public:
  enum Outcome {
    kWritten,    // a new file
    kUnchanged,  // the file held this disc already
    kReplaced,   // the file held another disc, and force was set
    kKept,       // the file holds another disc and stays
    kRefused     // another disc of this run has the file, or something not a file is there
  };

  XmcdFolder(const std::string& root, bool force) : root_(root), force_(force) {}

  // Writes one disc; on kKept and kRefused, *why names the file and says why. Throws
  // CommandError when the file system fails (a folder or file that cannot be made or written).
  Outcome Write(const DiscData& disc, std::string* why);

 private:
  std::string root_;
  bool force_;
  std::set<std::string> written_;  // files of this run
};

}  // namespace vexodb_cli

#endif
