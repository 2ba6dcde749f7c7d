// The text of CDDB requests: a command line split into words (from protocol level 2 on, words
// may be quoted, with backslash escapes), and the form fields of the HTTP transport
// ("cmd=cddb+read+rock+12345678&hello=...&proto=6", '+' for a space, %XX for a byte).
#ifndef VEXODB_TOOL_CDDB_REQUEST_H
#define VEXODB_TOOL_CDDB_REQUEST_H

#include <map>
#include <string>
#include <vector>

namespace vexodb_cli {

// Words of a command line, split at spaces and tabs. With quotes (level 2 and up) a word in
// double quotes keeps its blanks, turned into '_', and \" and \\ stand for " and \.
// False for an unterminated quote.
bool SplitCommand(const std::string& line, bool quotes, std::vector<std::string>* words);

// Form fields of a query string or a url-encoded body. False when a %XX escape is malformed.
bool ParseForm(const std::string& text, std::map<std::string, std::string>* fields);

// A decimal number from lo to hi, digits only.
bool ParseDecimal(const std::string& text, long long lo, long long hi, long long* value);

// One to eight hexadecimal digits.
bool ParseDiscId(const std::string& text, unsigned int* id);

}  // namespace vexodb_cli

#endif
