// The build's identity, generated from the project version and the source checkout at build time.
#pragma once

#include <QString>

// "v" and the project's major, minor and patch numbers ("v0.1.0").
extern const QString APP_VERSION_STRING;
// "-" and the branch of the checkout ("-main"); "-unknown" without a checkout.
extern const QString BRANCH_NAME_STRING;
// "-b" and the number of commits up to the built one ("-b42"); "-b0" without a checkout.
extern const QString BUILD_NUM_STRING;
// "-g", the built commit in seven hexadecimal digits, "-" and 1 when the checkout had uncommitted changes, else 0
// ("-g1a2b3c4-0"); "-g0000000-0" without a checkout.
extern const QString COMMIT_INFO_STRING;
