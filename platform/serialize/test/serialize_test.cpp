#include <gtest/gtest.h>

#include "tix/common/serialize.h"

namespace {

struct Inner {
    uint16_t a = 0;
    std::string s;
    template <typename V>
    void enumerate(V& v) {
        v(a);
        v(s);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(a);
        v(s);
    }
};

TEST(SerializeSmoke, Compiles) {
    Inner in{258, "ab"};
    auto bytes = tix::common::ShmSerialize(in);
    EXPECT_EQ(bytes.size(), 8u);
    Inner out;
    EXPECT_TRUE(tix::common::ShmDeserialize(out, bytes.data(), bytes.size()).IsOk());
    tix::common::ShmSerializer shm;
    in.enumerate(shm);
    tix::common::ShmDeserializer shmd;
    out.enumerate(shmd);
    tix::common::SomeipSerializer so;
    in.enumerate(so);
    tix::common::SomeipDeserializer sod;
    out.enumerate(sod);
    tix::common::SignalSerializer si;
    in.enumerate(si);
    tix::common::SignalDeserializer sid;
    out.enumerate(sid);
    tix::common::SomeipSerializeConfigChecker c1(std::make_shared<tix::common::SomeipSerializeConfig>());
    in.enumerate(c1);
    tix::common::SignalSerializeConfigChecker c2(std::make_shared<tix::common::SignalSerializeConfig>());
    in.enumerate(c2);
}

}  // namespace
