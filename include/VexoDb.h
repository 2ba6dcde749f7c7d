// The one header a VexoDb host includes: result codes, strings, entry, table and progress
// interfaces, the manager, and the two functions the library exports.
//
// A host binds the functions by name (dlopen/dlsym with the names below) or links the
// library; CreateDataBase hands out a manager that the host deletes through its destructor.
#ifndef VEXODB_VEXODB_H
#define VEXODB_VEXODB_H

#include "IDataBase.h"
#include "IEntry.h"
#include "ITable.h"
#include "MyString.h"
#include "VdbErr.h"

#if defined(VEXODB_BUILDING_LIBRARY)
#define VEXODB_EXPORT __attribute__((visibility("default")))
#else
#define VEXODB_EXPORT
#endif

#define VEXODB_INTERFACE_VERSION 2000

extern "C" {
VEXODB_EXPORT IDataBase* CreateDataBase();
VEXODB_EXPORT unsigned short GetInterfaceVersion();
}

// Signatures for hosts that bind the functions by name.
typedef IDataBase* (*CreateDataBaseFunction)();
typedef unsigned short (*GetInterfaceVersionFunction)();

#endif
