// The headers nearly every file of the project includes, compiled once per build (the target norva_pch) and
// reused by every C++ target of ours: all of Qt Core, the Qt Gui classes in common use, the parts of Qt Test that
// depend on no module macro, and the standard headers in common use. Nothing here tests a macro that differs
// between our targets (the Qt module macros, Qt Test's case folders), so one compiled header serves them all.

#include <QtCore/QtCore>

#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QWindow>
#include <QtGui/qevent.h>

#include <QtTest/qsignalspy.h>
#include <QtTest/qtestcase.h>
#include <QtTest/qtesteventloop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
