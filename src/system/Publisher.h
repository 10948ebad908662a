#pragma once

#include <QList>

#include <utility>

// How an observable store tells its listeners what changed. Every published
// value is stored through publish(), which does nothing when the new value
// equals the one held. The signals a change owes come once each, in the order
// the values first changed, when the outermost Batch ends (or at once outside
// one), and then the store's changed() once: one change of state is one
// changed(), and a value that did not change publishes nothing.
//
// Owner is the QObject whose signals these are; a value without listeners of
// its own passes no signal and is announced by changed() alone, and a store
// whose listeners all follow single values passes no changed().
template <typename Owner>
class Publisher
{
public:
    using Signal = void (Owner::*)();

    Publisher(Owner &owner, Signal changed) : m_owner(owner), m_changed(changed) {}
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Stores `value` into `member` when it differs; true when it did.
    template <typename T, typename U>
    bool publish(T &member, U &&value, Signal signal = nullptr)
    {
        if (member == value)
            return false;
        member = std::forward<U>(value);
        owe(signal);
        return true;
    }

    // A change made in place (a sample appended): owed like a stored value.
    void owe(Signal signal = nullptr)
    {
        m_owed = true;
        if (signal && !m_pendingSignals.contains(signal))
            m_pendingSignals.append(signal);
        if (m_depth == 0)
            announce();
    }

    // The values stored while a batch is alive are one publication, announced
    // when the outermost batch ends.
    class [[nodiscard]] Batch
    {
    public:
        explicit Batch(Publisher &publisher) : m_publisher(publisher) { ++m_publisher.m_depth; }
        ~Batch()
        {
            if (--m_publisher.m_depth == 0)
                m_publisher.announce();
        }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        Publisher &m_publisher;
    };

    Batch batch() { return Batch(*this); }

private:
    void announce()
    {
        if (!m_owed)
            return;
        // Taken first: a listener that changes the store again makes a publication of its own.
        m_owed = false;
        const QList<Signal> signalsToEmit = std::exchange(m_pendingSignals, {});
        for (const Signal signal : signalsToEmit)
            (m_owner.*signal)();
        if (m_changed)
            (m_owner.*m_changed)();
    }

    Owner &m_owner;
    Signal m_changed;
    int m_depth = 0;
    bool m_owed = false;
    QList<Signal> m_pendingSignals;
};
