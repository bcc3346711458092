#pragma once

#include <string>
#include <vector>

#include "sinks/status_sink.h"

namespace testing_support {

// Keeps everything the status windows were told, in order.
class RecordingStatusSink final : public IStatusSink {
public:
    void SetActivityText(const std::wstring& t) override { activity.push_back(t); }
    void SetStepText(const std::wstring& t) override { step.push_back(t); }
    void SetDetailText(const std::wstring& t) override { detail.push_back(t); }
    void SetProgressPos(int pos) override { progress.push_back(pos); }
    void StepProgress() override { ++steps; }

    std::vector<std::wstring> activity, step, detail;
    std::vector<int> progress;
    int steps = 0;
};

// A stop callback that says "stop" from its n-th call on.
struct StopAfter {
    int limit;
    int calls = 0;
    static unsigned char Callback(void* self) {
        auto* s = static_cast<StopAfter*>(self);
        return ++s->calls > s->limit ? 1 : 0;
    }
};

}  // namespace testing_support
