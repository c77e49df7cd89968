#ifndef KIBO_UTILS_EVENT_RECORD_H
#define KIBO_UTILS_EVENT_RECORD_H

namespace kibo {

// The analysis record: one compact JSON object per line of a ".data" file, with
// three string members and "content" (an object or an array) added last. Writers
// build it with Utils::AddStringMember and append it with Utils::WriteJsonToFile.
struct EventRecord {
    static constexpr const char* kEventId = "eventId";
    static constexpr const char* kObjectId = "objectId";
    static constexpr const char* kHappenTime = "happenTime";
    static constexpr const char* kContent = "content";
};

}  // namespace kibo

#endif
