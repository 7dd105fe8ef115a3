// SPDX-License-Identifier: Apache-2.0
// Under ThreadSanitizer only: tells it about the hand-overs GLib makes for Aravis. GLib's mutexes, condition
// variables and queues wait on futexes the sanitizer cannot see, so every access Aravis guards with them
// (its GVCP exchange shared by the caller and the heartbeat thread, its buffer queues between the stream
// thread and the caller) would be reported as a race. The suites' executables define the GLib calls Aravis
// makes, mark the hand-over (a release where one thread lets go, an acquire where the next one takes over)
// and pass the call on to GLib; Aravis's calls reach them because an executable's symbols come first. Calls
// GLib makes inside itself are not seen, nor is anything of ours: nothing is suppressed this way.

#if defined(__SANITIZE_THREAD__)
#define ORVANE_BRIDGE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_BRIDGE_TSAN 1
#endif
#endif

#if defined(ORVANE_BRIDGE_TSAN)

#include <dlfcn.h>

#include <glib.h>

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}

namespace {

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A queue's hand-over happens under its lock: each call takes the lock, does the unlocked call and marks the
// hand-over before it lets go, so that whoever takes the lock next sees it.
template <typename Call>
auto UnderQueueLock(GAsyncQueue* queue, Call call, bool release) {
    static const auto lock = Real<void (*)(GAsyncQueue*)>("g_async_queue_lock");
    static const auto unlock = Real<void (*)(GAsyncQueue*)>("g_async_queue_unlock");
    lock(queue);
    __tsan_acquire(queue);
    auto result = call();
    // A pop may have waited inside GLib, which let the lock go meanwhile: what was pushed then is taken over
    // now.
    __tsan_acquire(queue);
    if (release) {
        __tsan_release(queue);
    }
    unlock(queue);
    return result;
}

}  // namespace

// Exported from the executable whatever the build's default visibility, so that Aravis's calls bind here.
#define ORVANE_BRIDGE __attribute__((visibility("default")))

extern "C" {

ORVANE_BRIDGE void g_mutex_lock(GMutex* mutex) {
    static const auto real = Real<void (*)(GMutex*)>("g_mutex_lock");
    real(mutex);
    __tsan_acquire(mutex);
}

ORVANE_BRIDGE gboolean g_mutex_trylock(GMutex* mutex) {
    static const auto real = Real<gboolean (*)(GMutex*)>("g_mutex_trylock");
    const gboolean locked = real(mutex);
    if (locked) {
        __tsan_acquire(mutex);
    }
    return locked;
}

ORVANE_BRIDGE void g_mutex_unlock(GMutex* mutex) {
    static const auto real = Real<void (*)(GMutex*)>("g_mutex_unlock");
    __tsan_release(mutex);
    real(mutex);
}

ORVANE_BRIDGE void g_rec_mutex_lock(GRecMutex* mutex) {
    static const auto real = Real<void (*)(GRecMutex*)>("g_rec_mutex_lock");
    real(mutex);
    __tsan_acquire(mutex);
}

ORVANE_BRIDGE void g_rec_mutex_unlock(GRecMutex* mutex) {
    static const auto real = Real<void (*)(GRecMutex*)>("g_rec_mutex_unlock");
    __tsan_release(mutex);
    real(mutex);
}

ORVANE_BRIDGE void g_cond_wait(GCond* cond, GMutex* mutex) {
    static const auto real = Real<void (*)(GCond*, GMutex*)>("g_cond_wait");
    __tsan_release(mutex);
    real(cond, mutex);
    __tsan_acquire(cond);
    __tsan_acquire(mutex);
}

ORVANE_BRIDGE gboolean g_cond_wait_until(GCond* cond, GMutex* mutex, gint64 endTime) {
    static const auto real = Real<gboolean (*)(GCond*, GMutex*, gint64)>("g_cond_wait_until");
    __tsan_release(mutex);
    const gboolean signalled = real(cond, mutex, endTime);
    __tsan_acquire(cond);
    __tsan_acquire(mutex);
    return signalled;
}

ORVANE_BRIDGE void g_cond_signal(GCond* cond) {
    static const auto real = Real<void (*)(GCond*)>("g_cond_signal");
    __tsan_release(cond);
    real(cond);
}

ORVANE_BRIDGE void g_cond_broadcast(GCond* cond) {
    static const auto real = Real<void (*)(GCond*)>("g_cond_broadcast");
    __tsan_release(cond);
    real(cond);
}

ORVANE_BRIDGE void g_async_queue_push(GAsyncQueue* queue, gpointer data) {
    static const auto push = Real<void (*)(GAsyncQueue*, gpointer)>("g_async_queue_push_unlocked");
    UnderQueueLock(
        queue,
        [&] {
            push(queue, data);
            return 0;
        },
        true);
}

ORVANE_BRIDGE gpointer g_async_queue_try_pop(GAsyncQueue* queue) {
    static const auto pop = Real<gpointer (*)(GAsyncQueue*)>("g_async_queue_try_pop_unlocked");
    return UnderQueueLock(
        queue, [&] { return pop(queue); }, true);
}

// A blocking pop would wait inside GLib and take its element before the sanitizer could be told; the waits
// are therefore try-pops a millisecond apart (only in the sanitizer's build).
ORVANE_BRIDGE gpointer g_async_queue_timeout_pop(GAsyncQueue* queue, guint64 timeout) {
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout);
    for (;;) {
        gpointer data = g_async_queue_try_pop(queue);
        if (data != nullptr || g_get_monotonic_time() >= deadline) {
            return data;
        }
        g_usleep(1000);
    }
}

ORVANE_BRIDGE gpointer g_async_queue_pop(GAsyncQueue* queue) {
    for (;;) {
        gpointer data = g_async_queue_try_pop(queue);
        if (data != nullptr) {
            return data;
        }
        g_usleep(1000);
    }
}

ORVANE_BRIDGE gint g_async_queue_length(GAsyncQueue* queue) {
    static const auto length = Real<gint (*)(GAsyncQueue*)>("g_async_queue_length_unlocked");
    return UnderQueueLock(
        queue, [&] { return length(queue); }, false);
}

ORVANE_BRIDGE void g_async_queue_lock(GAsyncQueue* queue) {
    static const auto real = Real<void (*)(GAsyncQueue*)>("g_async_queue_lock");
    real(queue);
    __tsan_acquire(queue);
}

ORVANE_BRIDGE void g_async_queue_unlock(GAsyncQueue* queue) {
    static const auto real = Real<void (*)(GAsyncQueue*)>("g_async_queue_unlock");
    __tsan_release(queue);
    real(queue);
}

// Types and other one-time set-ups: whoever finds one done takes over what its maker wrote.
ORVANE_BRIDGE gboolean(g_once_init_enter)(volatile void* location) {
    static const auto real = Real<gboolean (*)(volatile void*)>("g_once_init_enter");
    const gboolean first = real(location);
    __tsan_acquire(const_cast<void*>(location));
    return first;
}

ORVANE_BRIDGE void(g_once_init_leave)(volatile void* location, gsize result) {
    static const auto real = Real<void (*)(volatile void*, gsize)>("g_once_init_leave");
    __tsan_release(const_cast<void*>(location));
    real(location, result);
}

}  // extern "C"

#endif
