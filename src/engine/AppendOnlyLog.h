#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// An append-only list read through cheap snapshots. A snapshot is the list and a
// count, so handing a run's whole history to every live report costs the same at
// ten entries as at 36 000. Main thread only: take copies (toVector) to leave it.
template <typename T>
class AppendOnlyLog {
public:
    class Snapshot {
    public:
        Snapshot() = default;
        std::size_t size() const { return m_count; }
        bool empty() const { return m_count == 0; }
        const T& operator[](std::size_t index) const { return (*m_items)[index]; }
        const T& back() const { return (*m_items)[m_count - 1]; }
        // Valid until the next append; iterate within one call.
        const T* begin() const { return m_items ? m_items->data() : nullptr; }
        const T* end() const { return m_items ? m_items->data() + m_count : nullptr; }
        std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

    private:
        friend class AppendOnlyLog;
        Snapshot(std::shared_ptr<const std::vector<T>> items, std::size_t count)
            : m_items(std::move(items)), m_count(count) {}
        std::shared_ptr<const std::vector<T>> m_items;
        std::size_t m_count = 0;
    };

    void append(T item) { m_items->push_back(std::move(item)); }
    std::size_t size() const { return m_items->size(); }
    Snapshot snapshot() const { return Snapshot(m_items, m_items->size()); }
    // Starts a new list; snapshots of the old one stay valid.
    void reset() { m_items = std::make_shared<std::vector<T>>(); }

private:
    std::shared_ptr<std::vector<T>> m_items = std::make_shared<std::vector<T>>();
};
