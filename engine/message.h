#pragma once

// The engine's message model is the hand-off's item model: what the reader
// of the hand-off files gives and what the MSG and PST writers write.

#include "handoff/item.h"

namespace engine {

using handoff::Attachment;
using handoff::ContainerClassOf;
using handoff::FolderClass;
using handoff::FolderClassFromCode;
using handoff::Guid;
using handoff::Message;
using handoff::Property;
using handoff::PropertyName;
using handoff::Recipient;
using handoff::ValueSource;

}  // namespace engine
