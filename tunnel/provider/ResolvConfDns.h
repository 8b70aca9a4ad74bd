// DNS by rewriting resolv.conf (at the path the host is given): the original and what replaces
// it are recorded in the change record before the first rewrite, and the record puts the original
// back, unless someone else has rewritten the file meanwhile.
#pragma once

#include <filesystem>

#include "tunnel/provider/DnsConfigurator.h"

namespace quorvi::tunnel {

class ResolvConfDns final : public DnsConfigurator {
public:
    explicit ResolvConfDns(std::filesystem::path path) : path_(std::move(path)) {}
    Result<void> noteChanges(const DNSSettings& settings, int tunnelIndex, ChangeRecord& record) override;
    Result<void> apply(const DNSSettings& settings, int tunnelIndex, bool redirectsAll) override;

private:
    std::filesystem::path path_;
};

}  // namespace quorvi::tunnel
