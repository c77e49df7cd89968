// The device-management calls, carried out on the file-backed device state.
#include <algorithm>
#include <cstring>

#include "lumo/device_state.h"
#include "lumo/lumo_device.h"

namespace tix {
namespace lumo {
namespace {

// Assembles the word byte by byte, so it needs no alignment and does not depend on the host's byte
// order: 01 02 00 00 gives 0x0201, or 513. Each byte is widened to unsigned before the shift,
// since shifting a promoted int by 24 could reach the sign bit. The caller must ensure that offset
// + 4 bytes exist.
std::uint32_t Word(const std::uint8_t* p, std::size_t offset) {
    return static_cast<std::uint32_t>(p[offset]) | (static_cast<std::uint32_t>(p[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(p[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(p[offset + 3]) << 24);
}

// Reverse of Word, lowest byte first: 513 is stored as 01 02 00 00. It does no bounds check and
// relies on the room having been tested beforehand.
void PutWord(std::uint8_t* p, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Identifies one call for both the failure rules and the log. The kind must be spelled exactly as
// in the rules, since it is compared as text.
struct Call {
    const char* kind;
    std::uint32_t device;
    std::int32_t mainCmd;
    std::int32_t subCmd;
};

// A negative field in the rule matches anything. The sub-command is compared as an unsigned value
// because a partition or master id in its upper bits can make the int32 negative: 0x80000000 has
// to be written in a rule as 2147483648, as a negative number would act as the wildcard.
bool Matches(const Failure& f, const Call& c) {
    return f.call == c.kind && (f.device < 0 || f.device == static_cast<std::int64_t>(c.device)) &&
           (f.mainCmd < 0 || f.mainCmd == c.mainCmd) &&
           (f.subCmd < 0 || f.subCmd == static_cast<std::int64_t>(static_cast<std::uint32_t>(c.subCmd)));
}

// The failure that applies to this call, if any (counts the call against every matching rule).
const Failure* InjectedFailure(DeviceState& s, const Call& c) {
    // The first active rule in list order wins, but the loop runs on so that later rules count the
    // call as well. The pointer refers into s.failures and stays valid only while that vector is
    // not changed.
    const Failure* hit = nullptr;
    for (Failure& f : s.failures) {
        if (!Matches(f, c)) {
            continue;
        }
        ++f.matched;
        // The counter already includes this call. With after 2 and times 3, calls 1 and 2 pass,
        // calls 3 to 5 fail and call 6 passes again; with times 0 every call from the third on
        // fails.
        const bool active = f.matched > f.after && (f.times == 0 || f.matched <= f.after + f.times);
        if (active && hit == nullptr) {
            hit = &f;
        }
    }
    return hit;
}

// Appends one record to the state, which is saved together with the effects of the call. The bytes
// are copied, so the caller's buffer may change afterwards; null data leaves the record's buffer
// empty.
void Log(DeviceState& s, const Call& c, std::uint32_t size, int ret, const void* data, std::size_t bytes) {
    CallRecord r;
    r.call = c.kind;
    r.device = c.device;
    r.mainCmd = c.mainCmd;
    r.subCmd = c.subCmd;
    r.size = size;
    r.ret = ret;
    if (data != nullptr) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        r.data.assign(p, p + bytes);
    }
    s.calls.push_back(std::move(r));
    // Drops from the front, so the oldest records go first: at 4097 entries one is removed. The
    // log thus stays bounded in a state that is rewritten on every call.
    if (s.calls.size() > DeviceState::kMaxCalls) {
        s.calls.erase(s.calls.begin(),
                      s.calls.begin() + static_cast<long>(s.calls.size() - DeviceState::kMaxCalls));
    }
}

// Reads into buf (room bytes); sets *written. Returns the call's result.
int Get(DeviceState& s, const Call& c, std::uint8_t* buf, std::uint32_t room, std::uint32_t* written) {
    *written = 0;
    if (!s.HasDevice(c.device)) {
        return LUMO_ERR_NO_DEVICE;
    }
    // Unsigned, so that the shift below brings in zeros even when the upper id bits make subCmd
    // negative.
    const auto sub = static_cast<std::uint32_t>(c.subCmd);
    // Checks the room before touching the buffer, then zeroes the whole record, so the cases below
    // fill in only the words that carry a value. When the room is too small, nothing is written
    // and *written stays 0.
    auto reply = [&](std::uint32_t size) -> bool {
        if (room < size) {
            return false;
        }
        std::memset(buf, 0, size);
        *written = size;
        return true;
    };
    switch (c.mainCmd) {
        case LUMO_MAIN_QOS: {
            // The low byte selects the record and the upper 24 bits the id: 0x0501 asks for the
            // master record of id 5. Monitor and global reads ignore the id.
            const std::uint32_t id = sub >> 8;
            switch (sub & 0xFFU) {
                case LUMO_QOS_PARTITION: {
                    if (!reply(LUMO_QOS_PARTITION_SIZE)) {
                        return LUMO_ERR_INVALID_PARAM;
                    }
                    const PartitionSetting p = s.Partition(id);
                    PutWord(buf, 0, id);
                    PutWord(buf, 4, p.bwHigh);
                    PutWord(buf, 8, p.bwLow);
                    PutWord(buf, 12, p.hardlimit);
                    return LUMO_OK;
                }
                case LUMO_QOS_MASTER: {
                    if (!reply(LUMO_QOS_MASTER_SIZE)) {
                        return LUMO_ERR_INVALID_PARAM;
                    }
                    // A master that was never set is reported with mpamId 0 and priority 0, not as
                    // an error, and the lookup does not create an entry for it.
                    MasterSetting m;
                    if (auto it = s.masters.find(id); it != s.masters.end()) {
                        m = it->second;
                    }
                    PutWord(buf, 0, id);
                    PutWord(buf, 4, m.mpamId);
                    PutWord(buf, 8, m.priority);
                    // Sets the words at offsets 16, 24, 32 and 40 to all ones; the words between
                    // them stay zero from reply.
                    for (std::size_t off = 16; off <= 40; off += 8) {
                        PutWord(buf, off, 0xFFFFFFFFU);
                    }
                    return LUMO_OK;
                }
                case LUMO_QOS_MONITOR: {
                    if (!reply(LUMO_QOS_MONITOR_SIZE)) {
                        return LUMO_ERR_INVALID_PARAM;
                    }
                    // When nothing runs, the record stays all zero, the same form that Set takes
                    // as the stop request.
                    if (s.monitor.running) {
                        buf[0] = 1;
                        buf[1] = 2;
                        buf[2] = static_cast<std::uint8_t>(s.monitor.ids.size());
                        PutWord(buf, 4, s.monitor.value);
                        // Ids start at offset 8, so the last of 24 ends at byte 104, the end of
                        // the record. Set and FromJson both enforce that limit.
                        for (std::size_t i = 0; i < s.monitor.ids.size(); ++i) {
                            PutWord(buf, 8 + 4 * i, s.monitor.ids[i]);
                        }
                    }
                    return LUMO_OK;
                }
                case LUMO_QOS_GLOBAL:
                    if (!reply(LUMO_QOS_GLOBAL_SIZE)) {
                        return LUMO_ERR_INVALID_PARAM;
                    }
                    PutWord(buf, 0, s.globalEnable);
                    return LUMO_OK;
                default:
                    return LUMO_ERR_NOT_SUPPORTED;
            }
        }
        case LUMO_MAIN_MEMORY_TYPE:
            if (sub != 0) {
                return LUMO_ERR_NOT_SUPPORTED;
            }
            if (!reply(4)) {
                return LUMO_ERR_INVALID_PARAM;
            }
            PutWord(buf, 0, s.memoryType);
            return LUMO_OK;
        case LUMO_MAIN_NPU_USAGE: {
            if (sub != 0) {
                return LUMO_ERR_NOT_SUPPORTED;
            }
            // Indexing creates a default entry for a device without one, which reads as two zero
            // bytes and is saved with the state.
            NpuUsage& n = s.npu[static_cast<std::int32_t>(c.device)];
            std::vector<std::uint8_t> sample(n.cores, 0);
            if (!n.samples.empty()) {
                // The remainder makes the samples repeat: with 3 samples, position 4 gives the
                // second one. The length of the sample, not the core count, then decides the size
                // of the reply.
                sample = n.samples[n.next % n.samples.size()];
                ++n.next;
            }
            if (!reply(static_cast<std::uint32_t>(sample.size()))) {
                return LUMO_ERR_INVALID_PARAM;
            }
            std::copy(sample.begin(), sample.end(), buf);
            return LUMO_OK;
        }
        case LUMO_MAIN_UNIT_USAGE: {
            // sub is unsigned, so a negative sub-command becomes a large number and is refused
            // here as well.
            if (sub < 1 || sub > 3) {
                return LUMO_ERR_NOT_SUPPORTED;
            }
            if (!reply(4)) {
                return LUMO_ERR_INVALID_PARAM;
            }
            // Stays 0 when the device or the sub-command has no stored usage; find is used so that
            // a read adds no entries.
            std::uint32_t value = 0;
            auto dev = s.unitUsage.find(static_cast<std::int32_t>(c.device));
            if (dev != s.unitUsage.end()) {
                if (auto u = dev->second.find(static_cast<std::int32_t>(sub)); u != dev->second.end()) {
                    value = u->second;
                }
            }
            PutWord(buf, 0, value);
            return LUMO_OK;
        }
        default:
            return LUMO_ERR_NOT_SUPPORTED;
    }
}

// Applies one write. Each case checks the record before it changes the state, so a refused write
// leaves the settings as they were. The size test also has to come before the first access to buf,
// which may be null when size is 0.
int Set(DeviceState& s, const Call& c, const std::uint8_t* buf, std::uint32_t size) {
    if (!s.HasDevice(c.device)) {
        return LUMO_ERR_NO_DEVICE;
    }
    if (c.mainCmd != LUMO_MAIN_QOS) {
        return LUMO_ERR_NOT_SUPPORTED;
    }
    // Compares the whole sub-command, unlike Get: a write carries its id in the first word of the
    // record, so a sub-command with id bits such as 0x0500 is not supported.
    switch (static_cast<std::uint32_t>(c.subCmd)) {
        case LUMO_QOS_PARTITION: {
            if (size != LUMO_QOS_PARTITION_SIZE) {
                return LUMO_ERR_INVALID_PARAM;
            }
            // The setting is replaced as a whole and stored without range checks; the first word
            // of the record is the map key, so an id seen for the first time adds an entry.
            PartitionSetting p;
            p.bwHigh = Word(buf, 4);
            p.bwLow = Word(buf, 8);
            p.hardlimit = Word(buf, 12);
            s.partitions[Word(buf, 0)] = p;
            return LUMO_OK;
        }
        case LUMO_QOS_MASTER: {
            if (size != LUMO_QOS_MASTER_SIZE) {
                return LUMO_ERR_INVALID_PARAM;
            }
            MasterSetting m;
            m.mpamId = Word(buf, 4);
            m.priority = Word(buf, 8);
            s.masters[Word(buf, 0)] = m;
            return LUMO_OK;
        }
        case LUMO_QOS_MONITOR: {
            if (size != LUMO_QOS_MONITOR_SIZE) {
                return LUMO_ERR_INVALID_PARAM;
            }
            // The stop form must be recognised before the header check, which would refuse it
            // because its first byte is not 1. Stopping also clears the value and the ids.
            if (std::all_of(buf, buf + size, [](std::uint8_t b) { return b == 0; })) {
                if (!s.monitor.running) {
                    return LUMO_ERR_NOT_RUNNING;
                }
                s.monitor = MonitorSetting();
                return LUMO_OK;
            }
            // The count is a single byte and is bounded before the loop reads the ids: with n 24
            // the last word ends at byte 104, while 25 would run past the record.
            const std::uint32_t n = buf[2];
            if (buf[0] != 1 || buf[1] != 2 || buf[3] != 0 || n > LUMO_QOS_MONITOR_MAX_IDS) {
                return LUMO_ERR_INVALID_PARAM;
            }
            MonitorSetting m;
            m.running = true;
            m.value = Word(buf, 4);
            for (std::uint32_t i = 0; i < n; ++i) {
                m.ids.push_back(Word(buf, 8 + 4 * i));
            }
            // Starting while a monitoring already runs replaces its value and ids; no stop is
            // needed in between.
            s.monitor = m;
            return LUMO_OK;
        }
        case LUMO_QOS_GLOBAL:
            if (size != LUMO_QOS_GLOBAL_SIZE) {
                return LUMO_ERR_INVALID_PARAM;
            }
            s.globalEnable = Word(buf, 0);
            return LUMO_OK;
        default:
            return LUMO_ERR_NOT_SUPPORTED;
    }
}

// Runs one call on the state under its lock.
int WithState(const std::function<int(DeviceState&)>& body) {
    // Reads go through the same update as writes, because they too change the state: they add to
    // the log, advance the rule counters and may move the NPU sample position. If the update
    // fails, its error replaces whatever body returned, so a caller never takes a setting for
    // stored when it was not.
    int ret = LUMO_ERR_STATE;
    if (!UpdateState([&](DeviceState& s) { ret = body(s); })) {
        return LUMO_ERR_STATE;
    }
    return ret;
}

}  // namespace
}  // namespace lumo
}  // namespace tix

using tix::lumo::DeviceState;

// The null check comes before the state is opened, so such a call is neither logged nor counted by
// a failure rule.
extern "C" int lumo_get_device_count(int32_t* count) {
    if (count == nullptr) {
        return LUMO_ERR_INVALID_PARAM;
    }
    return tix::lumo::WithState([&](DeviceState& s) {
        const tix::lumo::Call c{"count", 0, 0, 0};
        int ret = LUMO_OK;
        // Only a rule with a non-zero ret matters here; one with ret 0 is counted but changes
        // nothing. On failure *count is left untouched.
        if (const auto* f = tix::lumo::InjectedFailure(s, c); f != nullptr && f->ret != 0) {
            ret = f->ret;
        } else {
            *count = static_cast<int32_t>(s.devices.size());
        }
        tix::lumo::Log(s, c, 0, ret, nullptr, 0);
        return ret;
    });
}

extern "C" int lumo_list_device(int32_t* ids, int32_t count) {
    if (ids == nullptr || count <= 0) {
        return LUMO_ERR_INVALID_PARAM;
    }
    return tix::lumo::WithState([&](DeviceState& s) {
        const tix::lumo::Call c{"list", 0, 0, 0};
        int ret = LUMO_OK;
        if (const auto* f = tix::lumo::InjectedFailure(s, c); f != nullptr && f->ret != 0) {
            ret = f->ret;
        } else {
            // With 3 devices and count 8, three ids are written and the rest of the array is
            // untouched; the result does not tell how many, so the caller needs
            // lumo_get_device_count. The cast is sound because count was found positive above.
            const std::size_t n = std::min(s.devices.size(), static_cast<std::size_t>(count));
            std::copy(s.devices.begin(), s.devices.begin() + static_cast<long>(n), ids);
        }
        tix::lumo::Log(s, c, static_cast<std::uint32_t>(count), ret, nullptr, 0);
        return ret;
    });
}

// On entry *size must be the real length of the buffer, as that many bytes are both read and
// offered for writing. It changes only on success; after an error it still holds the room.
extern "C" int lumo_get_device_info(uint32_t deviceId, int32_t mainCmd, int32_t subCmd, void* buffer,
                                    uint32_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return LUMO_ERR_INVALID_PARAM;
    }
    return tix::lumo::WithState([&](DeviceState& s) {
        const tix::lumo::Call c{"get", deviceId, mainCmd, subCmd};
        auto* buf = static_cast<std::uint8_t*>(buffer);
        // The copy has to be made before Get runs, since Get overwrites the buffer and the log is
        // to show what the caller passed in.
        const std::vector<std::uint8_t> in(buf, buf + *size);
        const tix::lumo::Failure* f = tix::lumo::InjectedFailure(s, c);
        int ret = LUMO_OK;
        if (f != nullptr && f->ret != 0) {
            ret = f->ret;
        } else {
            std::uint32_t written = 0;
            ret = tix::lumo::Get(s, c, buf, *size, &written);
            if (ret == LUMO_OK) {
                *size = f != nullptr && f->size >= 0 ? static_cast<uint32_t>(f->size) : written;
            }
        }
        // Logged last, so that the record carries the final size, including one set by a rule,
        // next to the entry bytes.
        tix::lumo::Log(s, c, *size, ret, in.data(), in.size());
        return ret;
    });
}

// A null buffer is accepted only with size 0. It passes through the rules and the log like other
// writes, but no QoS record has that size, so Set never stores anything from it.
extern "C" int lumo_set_device_info(uint32_t deviceId, int32_t mainCmd, int32_t subCmd, const void* buffer,
                                    uint32_t size) {
    if (buffer == nullptr && size != 0) {
        return LUMO_ERR_INVALID_PARAM;
    }
    return tix::lumo::WithState([&](DeviceState& s) {
        const tix::lumo::Call c{"set", deviceId, mainCmd, subCmd};
        const auto* buf = static_cast<const std::uint8_t*>(buffer);
        const tix::lumo::Failure* f = tix::lumo::InjectedFailure(s, c);
        int ret = LUMO_OK;
        // An active rule keeps Set from running at all. With ret 0 the caller sees success
        // although nothing was stored, whatever size the rule gives; the log still shows the bytes
        // that were sent.
        if (f != nullptr) {
            ret = f->ret;  // a write that fails, or one the device drops
        } else {
            ret = tix::lumo::Set(s, c, buf, size);
        }
        tix::lumo::Log(s, c, size, ret, buf, size);
        return ret;
    });
}
