// Precompiled header of the windows: wx is most of every file's compile.
#pragma once

#include <wx/wx.h>
#include <wx/activityindicator.h>
#include <wx/artprov.h>
#include <wx/config.h>
#include <wx/dcbuffer.h>
#include <wx/filename.h>
#include <wx/html/htmlwin.h>
#include <wx/hyperlink.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/renderer.h>
#include <wx/snglinst.h>
#include <wx/splitter.h>
#include <wx/stdpaths.h>
#include <wx/treectrl.h>
#include <wx/webview.h>
