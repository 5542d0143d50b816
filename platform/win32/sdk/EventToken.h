// WebView2.h includes "EventToken.h"; MinGW ships the same header in lower case, which a
// case-sensitive file system does not find.
#pragma once
#include <eventtoken.h>
