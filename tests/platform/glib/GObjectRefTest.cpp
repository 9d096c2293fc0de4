// The ownership of GLib's objects: an owner holds exactly one reference (a floating one sunk when it adopts it), its
// copies one each, and gives it back when it goes; a signal's owned data goes with its connection.
#include "platform/glib/GObjectRef.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::platform {
namespace {

guint referencesOf(gpointer object)
{
    return G_OBJECT(object)->ref_count;
}

// An object that stays alive for the checks: the test keeps a reference of its own and counts those of the owners.
struct Watched {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watched() = default;
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() { g_object_unref(object); }
};

struct OwnerCase {
    std::string what;
    std::function<void(GObject* object)> act; // with the test's own reference held
    guint references; // the object's references while the owners made in `act` hold theirs, the test's included
};

TEST(GObjectRefTest, EachOwnerHoldsOneReferenceAndGivesItBackWhenItGoes)
{
    const std::vector<OwnerCase> cases = {
        {"sharing takes a reference of its own",
         [](GObject* object) {
             const auto owner = GObjectRef<GObject>::share(object);
             EXPECT_EQ(owner.get(), object);
             EXPECT_EQ(referencesOf(object), 2U);
         },
         1},
        {"adopting takes over the caller's reference",
         [](GObject* object) {
             const auto owner = GObjectRef<GObject>::adopt(G_OBJECT(g_object_ref(object)));
             EXPECT_EQ(referencesOf(object), 2U);
         },
         1},
        {"a copy holds one more, a move none",
         [](GObject* object) {
             auto first = GObjectRef<GObject>::share(object);
             const GObjectRef<GObject> copy = first;
             EXPECT_EQ(referencesOf(object), 3U);
             const GObjectRef<GObject> moved = std::move(first);
             EXPECT_EQ(referencesOf(object), 3U);
             EXPECT_FALSE(first); // NOLINT(bugprone-use-after-move): a moved-from owner is empty
         },
         1},
        {"assigning gives the old reference back",
         [](GObject* object) {
             auto owner = GObjectRef<GObject>::share(object);
             owner = GObjectRef<GObject>();
             EXPECT_EQ(referencesOf(object), 1U);
             owner = GObjectRef<GObject>::share(object);
             owner.reset();
             EXPECT_EQ(referencesOf(object), 1U);
         },
         1},
        {"a released reference is the caller's",
         [](GObject* object) {
             auto owner = GObjectRef<GObject>::share(object);
             g_object_unref(owner.release());
             EXPECT_FALSE(owner);
         },
         1},
    };
    for (const OwnerCase& each : cases) {
        SCOPED_TRACE(each.what);
        const Watched watched;
        each.act(watched.object);
        EXPECT_EQ(referencesOf(watched.object), each.references);
    }
}

TEST(GObjectRefTest, AdoptingAFloatingObjectSinksItsReference)
{
    GInitiallyUnowned* floating = G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    ASSERT_TRUE(g_object_is_floating(floating));
    bool finalised = false;
    g_object_weak_ref(
        G_OBJECT(floating), +[](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalised);
    {
        const auto owner = GObjectRef<GInitiallyUnowned>::adopt(floating);
        EXPECT_FALSE(g_object_is_floating(floating));
        EXPECT_EQ(referencesOf(floating), 1U);
    }
    EXPECT_TRUE(finalised);
}

TEST(GObjectRefTest, ASignalsOwnedDataGoesWithItsConnection)
{
    struct Counted {
        int* alive;
        explicit Counted(int* count)
            : alive(count)
        {
            ++*alive;
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        ~Counted() { --*alive; }
    };
    const auto handler = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {});
    int alive = 0;

    // Disconnected: the data goes at once.
    const Watched watched;
    const gulong id = connectOwned(watched.object, "notify", handler, std::make_unique<Counted>(&alive));
    EXPECT_EQ(alive, 1);
    g_signal_handler_disconnect(watched.object, id);
    EXPECT_EQ(alive, 0);

    // The object finalised: the data goes with it.
    GObject* passing = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    connectOwned(passing, "notify", handler, std::make_unique<Counted>(&alive));
    EXPECT_EQ(alive, 1);
    g_object_unref(passing);
    EXPECT_EQ(alive, 0);
}

} // namespace
} // namespace cvii::platform
