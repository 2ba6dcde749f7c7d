// The failure discipline: inside an operation a failing step throws its VDB_ERR value; every
// interface operation ends in CatchToCode, which turns whatever was thrown into a result code
// so that nothing thrown ever leaves the library.
#ifndef VEXODB_FOUNDATION_ERRORS_H
#define VEXODB_FOUNDATION_ERRORS_H

#include <new>

#include "MyString.h"
#include "VdbErr.h"

namespace vdb {

// Throws code unless ok.
inline void Require(bool ok, VDB_ERR code) {
  if (!ok) throw code;
}

// Throws a nonzero result code on.
inline void Check(int result) {
  if (result != 0) throw static_cast<VDB_ERR>(result);
}

// Runs body (returning int) and maps every exception to its result code.
template <class Body>
int CatchToCode(Body&& body) {
  try {
    return body();
  } catch (VDB_ERR code) {
    return code;
  } catch (CMyString<char>::MYSTR_EXCEPTION) {
    return VDB_ERR_MEMORY;
  } catch (CMyString<unsigned short>::MYSTR_EXCEPTION) {
    return VDB_ERR_MEMORY;
  } catch (const std::bad_alloc&) {
    return VDB_ERR_MEMORY;
  } catch (...) {
    return VDB_ERR_INTERNAL;
  }
}

}  // namespace vdb

#endif
