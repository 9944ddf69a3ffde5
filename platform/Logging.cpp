#include "platform/Logging.h"

#include <atomic>
#include <memory>

namespace platform {
namespace {
// Categories are never destroyed: a thread may still log while the program shuts down.
std::atomic<const QLoggingCategory*> g_category{nullptr};
} // namespace

const QLoggingCategory& Log()
{
    const QLoggingCategory* category = g_category.load(std::memory_order_acquire);
    if (category == nullptr) {
        static const QLoggingCategory suite("suite");
        return suite;
    }
    return *category;
}

void SetLogCategory(const char* name)
{
    // QLoggingCategory keeps the pointer to its name, so the name must outlive it.
    auto* category = new QLoggingCategory(qstrdup(name));
    g_category.store(category, std::memory_order_release);
}

} // namespace platform
