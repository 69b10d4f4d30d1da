#pragma once

// 事件总线: in-process publish and subscribe of event records. Publishing calls,
// at once and on the caller's thread, every handler subscribed to the record's
// exact type (never to its base types). Used from one thread at a time.

#include "src/core/event_bus/event_types.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

class EventBus {
public:
    // A callable taking a record, with an identity that unsubscribe can match:
    // handlers made from the same function, or from the same member function of
    // the same object, are equal; a handler made from any other callable is
    // equal only to its own copies. Cheap to copy.
    //
    // A handler whose parameter is a derived record, called with a record of
    // another type, fails with std::bad_cast (logged by publish like any
    // other handler failure).
    class Handler {
    public:
        template <class E>
        requires std::derived_from<E, Event> Handler(void (*fn)(const E&));  // NOLINT(google-explicit-constructor)

        template <class C, class E>
        requires std::derived_from<E, Event> Handler(C* object, void (C::*method)(const E&));

        template <class C, class E>
        requires std::derived_from<E, Event> Handler(const C* object, void (C::*method)(const E&) const);

        explicit Handler(std::function<void(const Event&)> fn);

        void operator()(const Event& event) const { impl_->call(event); }
        bool operator==(const Handler& other) const;

    private:
        struct Identity {
            virtual ~Identity() = default;
            virtual bool equals(const Identity& other) const = 0;
        };
        template <class T>
        struct IdentityOf final : Identity {
            explicit IdentityOf(T v) : value(v) {}
            T value;
            bool equals(const Identity& other) const override {
                const auto* o = dynamic_cast<const IdentityOf*>(&other);
                return o && o->value == value;
            }
        };
        struct Impl {
            std::function<void(const Event&)> call;
            std::unique_ptr<Identity> identity;
        };
        template <class T>
        Handler(std::function<void(const Event&)> fn, T identity)
            : impl_(std::make_shared<const Impl>(Impl{std::move(fn), std::make_unique<IdentityOf<T>>(identity)})) {}

        std::shared_ptr<const Impl> impl_;
    };

    EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Appends the handler to the type's list; the same handler may stand twice.
    // A member-function handler does not keep its object alive: unsubscribe it
    // (or clear the bus) before the object goes.
    void subscribe(std::type_index event_type, Handler callback);
    // Removes the first equal entry; an unknown handler or type is ignored.
    void unsubscribe(std::type_index event_type, const Handler& callback);
    // Calls the handlers of the record's exact type in order. A handler that
    // fails with a std::exception is logged and skipped; TaskCancelled and other
    // non-std exceptions pass through and stop the walk.
    void publish(const Event& event);
    // Drops every subscription of every type.
    void clear();
    // Entries of one type, or of all types together.
    int get_subscriber_count(std::optional<std::type_index> event_type = std::nullopt) const;

private:
    using HandlerList = std::vector<Handler>;
    // Lists are shared so a publish in progress keeps walking its list after clear().
    std::unordered_map<std::type_index, std::shared_ptr<HandlerList>> subscribers_;
};

template <class E>
requires std::derived_from<E, Event> EventBus::Handler::Handler(void (*fn)(const E&))
    : Handler([fn](const Event& e) { fn(dynamic_cast<const E&>(e)); }, fn) {}

template <class C, class E>
requires std::derived_from<E, Event> EventBus::Handler::Handler(C* object, void (C::*method)(const E&))
    : Handler([object, method](const Event& e) { (object->*method)(dynamic_cast<const E&>(e)); },
              std::pair{static_cast<const C*>(object), method}) {}

template <class C, class E>
requires std::derived_from<E, Event> EventBus::Handler::Handler(const C* object, void (C::*method)(const E&) const)
    : Handler([object, method](const Event& e) { (object->*method)(dynamic_cast<const E&>(e)); },
              std::pair{object, method}) {}
