/*
 * Turns the record of the tunnel's changes into a JSON state file and back, and undoes what a
 * record names. encodeChanges writes every member and leaves out the optional ones when they are
 * empty. decodeChanges accepts only that shape: a member of the wrong type or range refuses the
 * whole text, so a foreign file undoes nothing. ChangeRecord holds the changes of a running
 * tunnel: the note functions add to memory, writeAhead saves them before a step makes them, and
 * revertSettings or undo remove them through undoChanges. recoverAfterCrash reads a leftover file,
 * checks its resolv.conf path against the given one, then undoes everything and deletes the file.
 */
#include "tunnel/provider/ChangeRecord.h"

#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <system_error>

#include "system/AtomicFile.h"
#include "system/JSONReading.h"
#include "tunnel/provider/ResolvedDns.h"
#include "tunnel/provider/RtNetlink.h"
#include "tunnel/provider/TrustedPath.h"
#include "tunnel/provider/TunDevice.h"

namespace quorvi::tunnel {
namespace {

using nlohmann::json;

// decodeChanges accepts only this exact value, so a record carrying any other version is refused
// whole.
constexpr int kRecordVersion = 1;
// These two codes, under kChangeRecordDomain, tell an unreadable record apart from one meant for
// another resolv.conf.
constexpr std::int64_t kUnreadableRecordCode = 1;
constexpr std::int64_t kOtherResolvConfCode = 2;
// Far above what the host writes: a few thousand routes and a copy of resolv.conf.
constexpr std::size_t kMaxStateBytes = 16u << 20;

// `what` names the first part that failed to read, such as "route" or "kernel setting".
Failure unreadable(const std::string& what) {
    return Failure{kChangeRecordDomain, kUnreadableRecordCode, "The tunnel's state file is not one we wrote (" + what + ")."};
}

// Returned before any undo step runs, so every change in the record stays in place along with the
// file.
Failure otherResolvConf(const std::filesystem::path& statePath, const std::filesystem::path& recorded,
                        const std::filesystem::path& given) {
    return Failure{kChangeRecordDomain, kOtherResolvConfCode,
                   "The tunnel's state file " + statePath.string() + " records a change to " + recorded.string() +
                       ", but this host manages " + given.string() + ". Start the host with --resolv-conf " +
                       recorded.string() + " to undo it, or put that file back by hand and remove the state file."};
}

// The names the host gives its own TUN links: the prefix and a number.
bool isTunnelName(const std::string& name) {
    // At least one digit must follow the prefix, and the total length must stay below IF_NAMESIZE
    // to leave room for the terminator. So the bare prefix is refused, and so is the prefix
    // followed by "1a", while the prefix followed by "12" is accepted.
    const std::string_view prefix = kTunNamePrefix;
    return name.size() > prefix.size() && name.size() < IF_NAMESIZE && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The link at `index` is the one recorded: a new link of the same name has another index, and
// the kernel hands out indices in increasing order.
bool isRecordedLink(int index, const std::string& name) {
    // A zero or negative index matches nothing, so a record whose index was never set never
    // deletes a link. A name mismatch means the index now belongs to another link, which is left
    // alone.
    char current[IF_NAMESIZE] = {};
    return index > 0 && if_indextoname(static_cast<unsigned>(index), current) != nullptr && name == current;
}

// resolv.conf may hold any bytes, and JSON strings only UTF-8.
std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Each byte becomes two lowercase digits, high nibble first: byte 0x0a gives "0a", so the text
    // is twice the byte count.
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// Inverse of toHex, taking only an even count of lowercase hex digits. "0a" gives one byte of
// value 10, while "0A" or an odd length refuses the whole text.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Members that a record of the main table's routes alone did not have are left out at their
// defaults, so that the older records still read the same.
json routeJSON(const Route& route) {
    // prefix and interface are always written. gateway, table and excluded are written only when
    // they differ from what routeOf fills in for an absent member.
    json entry = {{"destination", route.destination.text()}, {"prefix", route.prefix}, {"interface", route.interfaceIndex}};
    if (route.gateway) entry["gateway"] = route.gateway->text();
    if (route.table != kMainTable) entry["table"] = route.table;
    if (route.excluded) entry["excluded"] = true;
    return entry;
}

json ruleJSON(const PolicyRule& rule) {
    // Any family other than AF_INET6 is written as "inet". The optional marks, suppress length and
    // destination are written only when set.
    json entry = {{"family", rule.family == AF_INET6 ? "inet6" : "inet"}, {"priority", rule.priority}, {"table", rule.table}};
    if (rule.unlessMark) entry["unlessMark"] = *rule.unlessMark;
    if (rule.suppressPrefixLength) entry["suppressPrefixLength"] = *rule.suppressPrefixLength;
    if (rule.onlyMark) entry["onlyMark"] = *rule.onlyMark;
    if (rule.to) entry["to"] = {{"destination", rule.to->address.text()}, {"prefix", rule.to->prefix}};
    return entry;
}

// Members read by type, never by nlohmann's throwing accessors.
const json* member(const json& object, const char* name, json::value_t type) {
    // Null both when the member is absent and when it has another JSON type, so callers test one
    // pointer and no accessor throws.
    const auto found = object.find(name);
    if (found == object.end() || found->type() != type) return nullptr;
    return &*found;
}

// Takes integer JSON numbers from 0 to 2^31-1 only. A negative value, or an unsigned one too big
// for int64 that reads back negative, becomes nothing instead of wrapping into an int.
std::optional<int> integerMember(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    const auto value = found->get<std::int64_t>();
    if (value < 0 || value > 0x7fffffff) return std::nullopt;
    return static_cast<int>(value);
}

// nlohmann stores parsed non-negative integers as unsigned, so a negative number or a float is
// refused. Values above 0xffffffff do not fit and are refused too.
std::optional<std::uint32_t> unsignedMember(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    const auto value = found->get<std::uint64_t>();
    if (value > 0xffffffff) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// An optional unsigned member: absent is nothing, anything but a 32-bit unsigned number fails.
bool optionalUnsigned(const json& object, const char* name, std::optional<std::uint32_t>& value) {
    // Absent leaves `value` untouched. Present but invalid sets it to nothing and returns false.
    if (!object.contains(name)) return true;
    value = unsignedMember(object, name);
    return value.has_value();
}

std::optional<Route> routeOf(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const json* destination = member(entry, "destination", json::value_t::string);
    const auto prefix = integerMember(entry, "prefix");
    const auto interfaceIndex = integerMember(entry, "interface");
    if (!destination || !prefix || !interfaceIndex) return std::nullopt;
    Route route;
    const auto address = parseIpAddress(destination->get_ref<const std::string&>());
    // The prefix may not exceed the address width: 32 for IPv4, 128 for IPv6.
    if (!address || *prefix > address->maximumPrefix()) return std::nullopt;
    route.destination = *address;
    route.prefix = *prefix;
    route.interfaceIndex = *interfaceIndex;
    if (const json* gateway = member(entry, "gateway", json::value_t::string)) {
        route.gateway = parseIpAddress(gateway->get_ref<const std::string&>());
        // A gateway of the other family than the destination refuses the route.
        if (!route.gateway || route.gateway->family != address->family) return std::nullopt;
    }
    std::optional<std::uint32_t> table;
    if (!optionalUnsigned(entry, "table", table)) return std::nullopt;
    route.table = table.value_or(kMainTable);
    // Present but not a JSON boolean refuses the route. Absent keeps the Route default.
    if (entry.contains("excluded")) {
        const json* excluded = member(entry, "excluded", json::value_t::boolean);
        if (!excluded) return std::nullopt;
        route.excluded = excluded->get<bool>();
    }
    return route;
}

std::optional<PolicyRule> ruleOf(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const json* family = member(entry, "family", json::value_t::string);
    const auto priority = unsignedMember(entry, "priority");
    const auto table = unsignedMember(entry, "table");
    if (!family || !priority || !table) return std::nullopt;
    PolicyRule rule;
    // Only the exact texts "inet" and "inet6" are accepted.
    if (*family == "inet") rule.family = AF_INET;
    else if (*family == "inet6") rule.family = AF_INET6;
    else return std::nullopt;
    rule.priority = *priority;
    rule.table = *table;
    if (!optionalUnsigned(entry, "unlessMark", rule.unlessMark)) return std::nullopt;
    if (!optionalUnsigned(entry, "suppressPrefixLength", rule.suppressPrefixLength)) return std::nullopt;
    // A rule carrying both onlyMark and unlessMark is refused.
    if (!optionalUnsigned(entry, "onlyMark", rule.onlyMark) || (rule.onlyMark && rule.unlessMark)) return std::nullopt;
    if (entry.contains("to")) {
        const auto found = entry.find("to");
        const json* destination = found->is_object() ? member(*found, "destination", json::value_t::string) : nullptr;
        const auto prefix = found->is_object() ? integerMember(*found, "prefix") : std::nullopt;
        if (!destination || !prefix) return std::nullopt;
        const auto address = parseIpAddress(destination->get_ref<const std::string&>());
        if (!address || address->family != rule.family || *prefix > address->maximumPrefix()) return std::nullopt;
        rule.to = Network{*address, *prefix};
    }
    return rule;
}

// Every entry of `list` as `itemOf` reads it; false at the first one it refuses.
template <typename Item>
bool readEntries(const json& list, std::optional<Item> (*itemOf)(const json&), std::vector<Item>& items) {
    // Entries read before a refusal stay in `items`, but every caller drops the whole record on
    // false.
    for (const json& entry : list) {
        auto item = itemOf(entry);
        if (!item) return false;
        items.push_back(std::move(*item));
    }
    return true;
}

std::optional<ResolvConfBackup> backupOf(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const json* path = member(entry, "path", json::value_t::string);
    const json* existed = member(entry, "existed", json::value_t::boolean);
    const json* bytes = member(entry, "original", json::value_t::string);
    const json* link = member(entry, "linkTarget", json::value_t::string);
    // All four members are required. linkTarget may be an empty string but must be present.
    if (!path || !existed || !bytes || !link) return std::nullopt;
    auto original = fromHex(bytes->get_ref<const std::string&>());
    if (!original) return std::nullopt;
    ResolvConfBackup backup{path->get<std::string>(), {existed->get<bool>(), std::move(*original), link->get<std::string>()}};
    if (entry.contains("written")) {
        const json* written = member(entry, "written", json::value_t::string);
        if (!written) return std::nullopt;
        // A present "written" must be hex like "original". Absent means there is nothing to
        // compare against when restoring.
        backup.written = fromHex(written->get_ref<const std::string&>());
        if (!backup.written) return std::nullopt;
    }
    return backup;
}

// Everything in `changes`, last change first; a step that fails does not stop the others.
Result<void> undoChanges(const RecordedChanges& changes, bool keepTunnel) {
    // `note` keeps only the first failure and every step still runs, so one missing route does not
    // leave the DNS or kernel settings changed.
    std::optional<Failure> first;
    const auto note = [&](const Result<void>& done) {
        if (!done && !first) first = done.failure();
    };
    auto netlink = RtNetlink::open();
    // Without a netlink socket nothing is attempted, not even the steps that write files.
    if (!netlink) return netlink.failure();
    // The rules first: without them nothing consults our table while its routes go.
    for (auto rule = changes.rules.rbegin(); rule != changes.rules.rend(); ++rule) note(netlink->deleteRule(*rule));
    // Reverse order removes the latest addition first.
    for (auto route = changes.routes.rbegin(); route != changes.routes.rend(); ++route) note(netlink->deleteRoute(*route));
    // Each setting goes back to the value recorded before the host changed it.
    for (const auto& [setting, original] : changes.kernelSettings) note(writeKernelSetting(setting, original));
    if (changes.resolvConf) {
        note(restoreResolvConf(changes.resolvConf->path, changes.resolvConf->original, changes.resolvConf->written));
    }
    // revertSettings passes keepTunnel to skip this. Otherwise the link is deleted only while the
    // kernel still gives its recorded index the recorded name.
    if (!keepTunnel && isRecordedLink(changes.tunnelIndex, changes.tunnelName)) note(netlink->deleteLink(changes.tunnelIndex));
    // After the link: resolved forgets a link that is gone by itself, so only a kept one asks.
    if (changes.resolvedLink && isRecordedLink(*changes.resolvedLink, changes.tunnelName)) {
        note(revertResolvedLink(*changes.resolvedLink));
    }
    if (first) return *first;
    return {};
}

// Undoes everything and, once all of it is undone, removes the state file.
Result<void> undoAll(const std::filesystem::path& statePath, const RecordedChanges& changes) {
    // On any failed step the state file stays, so the next start retries the same record.
    if (auto done = undoChanges(changes, false); !done) return done;
    std::error_code error;
    // The error_code form does not throw, and an already missing file is not reported as an error.
    std::filesystem::remove(statePath, error);
    if (error) return posixFailure(error.value());
    return {};
}

}  // namespace

std::string encodeChanges(const RecordedChanges& changes) {
    // "routes" is written even when empty, because decodeChanges requires it. The other
    // collections appear only when set.
    json routes = json::array();
    for (const Route& route : changes.routes) routes.push_back(routeJSON(route));
    json document = {{"version", kRecordVersion},
                     {"tunnel", changes.tunnelName},
                     {"tunnelIndex", changes.tunnelIndex},
                     {"routes", routes}};
    if (!changes.rules.empty()) {
        json rules = json::array();
        for (const PolicyRule& rule : changes.rules) rules.push_back(ruleJSON(rule));
        document["rules"] = rules;
    }
    if (!changes.kernelSettings.empty()) {
        json settings = json::object();
        for (const auto& [setting, original] : changes.kernelSettings) {
            // Settings are keyed by their /proc name, which kernelSettingNamed maps back on
            // reading.
            settings[std::string(kernelSettingName(setting))] = original;
        }
        document["kernelSettings"] = settings;
    }
    if (changes.resolvConf) {
        const ResolvConfOriginal& original = changes.resolvConf->original;
        document["resolvConf"] = {{"path", changes.resolvConf->path.string()},
                                  {"existed", original.existed},
                                  {"original", toHex(original.bytes)},
                                  {"linkTarget", original.linkTarget}};
        if (changes.resolvConf->written) document["resolvConf"]["written"] = toHex(*changes.resolvConf->written);
    }
    if (changes.resolvedLink) document["resolvedLink"] = *changes.resolvedLink;
    // Replacement instead of an exception for bytes that are not UTF-8 (a link target may be any).
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<RecordedChanges> decodeChanges(std::string_view text) {
    auto document = parseJSON(text);
    if (!document) return document.failure();
    if (!document->is_object()) return unreadable("not an object");
    // A missing version reads as nothing, which compares unequal to kRecordVersion, so a missing
    // and a wrong version fail alike.
    if (integerMember(*document, "version") != kRecordVersion) return unreadable("version");
    const json* tunnel = member(*document, "tunnel", json::value_t::string);
    const auto tunnelIndex = integerMember(*document, "tunnelIndex");
    const json* routes = member(*document, "routes", json::value_t::array);
    if (!tunnel || !tunnelIndex || !routes) return unreadable("tunnel or routes");
    RecordedChanges changes;
    changes.tunnelName = tunnel->get<std::string>();
    changes.tunnelIndex = *tunnelIndex;
    // Only a name of the host's own shape is taken, so a record cannot point undo at an arbitrary
    // link.
    if (!isTunnelName(changes.tunnelName)) return unreadable("tunnel name");
    if (!readEntries(*routes, &routeOf, changes.routes)) return unreadable("route");
    if (const auto found = document->find("rules"); found != document->end()) {
        if (!found->is_array() || !readEntries(*found, &ruleOf, changes.rules)) return unreadable("rule");
    }
    if (const auto found = document->find("kernelSettings"); found != document->end()) {
        if (!found->is_object()) return unreadable("kernel settings");
        // Only the settings the host changes itself, by name: the record never names a file.
        for (const auto& [name, value] : found->items()) {
            const auto setting = kernelSettingNamed(name);
            // A non-integer value becomes -1 and fails. The 0 to 2 check comes before the cast to
            // int, and isKernelSettingValue then narrows per setting: rp_filter 2 passes,
            // src_valid_mark 2 fails.
            const std::int64_t number = value.is_number_integer() ? value.get<std::int64_t>() : -1;
            if (!setting || number < 0 || number > 2 || !isKernelSettingValue(*setting, static_cast<int>(number))) {
                return unreadable("kernel setting");
            }
            changes.kernelSettings[*setting] = static_cast<int>(number);
        }
    }
    if (const auto found = document->find("resolvConf"); found != document->end()) {
        changes.resolvConf = backupOf(*found);
        if (!changes.resolvConf) return unreadable("resolv.conf");
    }
    if (document->contains("resolvedLink")) {
        // Same range as tunnelIndex; anything else refuses the record.
        changes.resolvedLink = integerMember(*document, "resolvedLink");
        if (!changes.resolvedLink) return unreadable("resolved link");
    }
    return changes;
}

// Private: records come only from begin, which saves the file first.
ChangeRecord::ChangeRecord(std::filesystem::path statePath, RecordedChanges changes)
    : statePath_(std::move(statePath)), changes_(std::move(changes)) {}

// The state folder is checked before anything is written. The record, holding just the link, is
// then saved at once and replaces any file there, so the link is on disk before any route or rule.
Result<ChangeRecord> ChangeRecord::begin(std::filesystem::path statePath, std::string tunnelName, int tunnelIndex) {
    if (auto trusted = checkTrustedFolder(statePath.parent_path()); !trusted) return trusted.failure();
    RecordedChanges changes;
    changes.tunnelName = std::move(tunnelName);
    changes.tunnelIndex = tunnelIndex;
    ChangeRecord record(std::move(statePath), std::move(changes));
    if (auto saved = record.writeAhead(); !saved) return saved.failure();
    return record;
}

Result<void> ChangeRecord::writeAhead() const {
    return writeFileAtomically(statePath_, encodeChanges(changes_), FileAccess::ownerOnly);
}

// The note functions change only memory; nothing reaches the file until writeAhead.
void ChangeRecord::noteRoute(const Route& route) { changes_.routes.push_back(route); }

void ChangeRecord::noteResolvConf(ResolvConfBackup backup) { changes_.resolvConf = std::move(backup); }

void ChangeRecord::noteRule(const PolicyRule& rule) { changes_.rules.push_back(rule); }

void ChangeRecord::noteKernelSetting(KernelSetting setting, int original) {
    changes_.kernelSettings.emplace(setting, original);
}

void ChangeRecord::noteResolvedLink(int interfaceIndex) { changes_.resolvedLink = interfaceIndex; }

Result<void> ChangeRecord::revertSettings() {
    // keepTunnel leaves the link up. On success every member except the tunnel's name and index is
    // cleared, so the next writeAhead records only the link.
    auto done = undoChanges(changes_, true);
    // What failed to revert stays recorded, for the final undo or the next start to try again.
    if (!done) return done;
    changes_.routes.clear();
    changes_.rules.clear();
    changes_.kernelSettings.clear();
    changes_.resolvConf.reset();
    changes_.resolvedLink.reset();
    return {};
}

Result<void> ChangeRecord::undo() {
    if (auto done = undoAll(statePath_, changes_); !done) return done;
    // Cleared only after the file is gone, so a failed undo can be called again with the whole
    // record.
    changes_ = {};
    return {};
}

Result<void> recoverAfterCrash(const std::filesystem::path& statePath, const std::filesystem::path& resolvConfPath) {
    // On a fresh machine nothing has made the folder yet (the service manager makes only the socket's).
    if (auto made = makeTrustedFolder(statePath.parent_path()); !made) return made.failure();
    auto text = readTrustedFile(statePath, kMaxStateBytes);
    if (!text) return text.failure();
    // The inner value is empty when no state file exists: nothing is left to undo.
    if (!*text) return {};
    auto changes = decodeChanges(**text);
    if (!changes) return changes.failure();
    if (changes->resolvConf) {
        // Checked before any undo step, so a mismatch leaves the file and every recorded change
        // untouched.
        if (changes->resolvConf->path != resolvConfPath) {
            return otherResolvConf(statePath, changes->resolvConf->path, resolvConfPath);
        }
        // The folder of the resolv.conf that restore will write must pass the same check as the
        // state folder.
        if (auto trusted = checkTrustedFolder(resolvConfPath.parent_path()); !trusted) return trusted.failure();
    }
    return undoAll(statePath, *changes);
}

}  // namespace quorvi::tunnel
