// Scriptable alerts for tests: records every alert and answers it through the main queue with the
// next scripted response, or with `defaultAnswer` once the script is used up.
#pragma once

#include <deque>
#include <vector>

#include "system/Alerts.h"
#include "system/MainQueue.h"

namespace quorvi {

class AlertsDouble final : public Alerts {
public:
    explicit AlertsDouble(MainQueue& queue) : queue_(queue) {}

    std::deque<int> answers;
    int defaultAnswer = kAlertFirstButtonReturn;
    std::vector<AlertContent> shown;

    void runModal(const AlertContent& alert, std::function<void(int response)> onAnswer) override {
        shown.push_back(alert);
        int answer = defaultAnswer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        queue_.post([onAnswer = std::move(onAnswer), answer] { onAnswer(answer); });
    }

private:
    MainQueue& queue_;
};

}  // namespace quorvi
