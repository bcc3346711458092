#pragma once

// The product's web page and mail addresses come from the build
// (MORVANE_HOMEPAGE and friends in CMake); these are the defaults. The
// version (MORVANE_VERSION) has no default: it is the project's, always given.
#ifndef MORVANE_HOMEPAGE
#define MORVANE_HOMEPAGE "https://morvane.example.org/"
#endif
#ifndef MORVANE_SUPPORT_MAIL
#define MORVANE_SUPPORT_MAIL "support@morvane.example.org"
#endif
#ifndef MORVANE_SALES_MAIL
#define MORVANE_SALES_MAIL "sales@morvane.example.org"
#endif
