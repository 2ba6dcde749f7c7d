// The library's two exported functions.
#include <new>

#include "VexoDb.h"
#include "frame/data_base.h"

// Answers null when the object's memory cannot be had; a new database starts out closed.
extern "C" VEXODB_EXPORT IDataBase* CreateDataBase() { return new (std::nothrow) vdb::CDataBase(); }

extern "C" VEXODB_EXPORT unsigned short GetInterfaceVersion() { return VEXODB_INTERFACE_VERSION; }
