#pragma once

#include <string>

#include "render/item_text.h"

namespace store {
class PropertyList;
}

namespace render {

// Text renderings of tasks, journal entries and calendar items, in the
// form `ctx` names. Absent properties drop their lines.
std::wstring RenderTask(const RenderContext& ctx, const store::PropertyList& props);
std::wstring RenderJournal(const RenderContext& ctx, const store::PropertyList& props);

// Also sets `ctx.appointmentStart` to the item's raw start (0 without one),
// where the preview moves the planner.
std::wstring RenderAppointment(RenderContext& ctx, const store::PropertyList& props);

}  // namespace render
