// What a folder's test executables share, parsed once per folder (see vt_test_pch).
#include "library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef QT_TESTLIB_LIB
#include <QSignalSpy>
#include <QTest>
#endif
