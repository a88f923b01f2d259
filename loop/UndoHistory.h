#pragma once
// UndoHistory: the states a row can go back to, in a ring of Capacity slots filled in place, so
// that keeping a state, going back and going forward again allocate nothing once the slots have
// room. The owner keeps its current state itself and exchanges it with the slot these operations
// hand out: record gives the slot to copy the state before a change into (forgetting what could
// be redone); undo gives the slot of the state to go back to, redo the one to go forward to, and
// after the exchange that slot holds the state left, ready for the other direction. When the ring
// is full, record overwrites the oldest state. Undo and redo states together never exceed
// Capacity.
//
// Threads: none of its own; its owner guards it.

#include <array>
#include <cstddef>

namespace rondel {

template <class State, std::size_t Capacity> class UndoHistory {
    static_assert(Capacity > 0);

  public:
    // record: the slot to fill with the state before a change.
    State& record()
    {
        State& slot = m_slots[m_head];
        m_head = (m_head + 1) % Capacity;
        if (m_undoCount < Capacity)
            ++m_undoCount;
        m_redoCount = 0;
        return slot;
    }
    // undo: the slot holding the state to go back to, to exchange with the current state; null
    // when there is none.
    State* undo()
    {
        if (m_undoCount == 0)
            return nullptr;
        m_head = (m_head + Capacity - 1) % Capacity;
        --m_undoCount;
        ++m_redoCount;
        return &m_slots[m_head];
    }
    // redo: the slot holding the state an undo left, to exchange with the current state; null
    // when there is none.
    State* redo()
    {
        if (m_redoCount == 0)
            return nullptr;
        State& slot = m_slots[m_head];
        m_head = (m_head + 1) % Capacity;
        --m_redoCount;
        ++m_undoCount;
        return &slot;
    }
    std::size_t undoCount() const { return m_undoCount; }
    std::size_t redoCount() const { return m_redoCount; }
    // slots: every slot, for making room in them ahead of use.
    std::array<State, Capacity>& slots() { return m_slots; }

  private:
    std::array<State, Capacity> m_slots{};
    std::size_t m_head = 0; // the slot the next record fills
    std::size_t m_undoCount = 0;
    std::size_t m_redoCount = 0;
};

} // namespace rondel
