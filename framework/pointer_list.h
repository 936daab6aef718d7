// PointerList: an ordered list of raw object pointers. It owns its nodes, never the objects.
// Allocation failures are reported, not thrown.
#pragma once

namespace tenvora {

class PointerList {
 public:
  PointerList() = default;
  ~PointerList() { RemoveAll(); }
  PointerList(const PointerList&) = delete;
  PointerList& operator=(const PointerList&) = delete;

  // Appends `item`; false (nothing appended) when no node can be allocated.
  bool AddTail(const void* item);
  // Appends every pointer of `other` in order; false at the first failure.
  bool AppendAll(const PointerList& other);
  // Whether `item` is in the list, compared by identity.
  bool Find(const void* item) const;
  void RemoveAll();
  bool IsEmpty() const { return head == nullptr; }

  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Node* node = head; node != nullptr; node = node->next) visit(node->item);
  }

 private:
  struct Node {
    const void* item;
    Node* next;
  };
  Node* head = nullptr;
  Node* tail = nullptr;
};

}  // namespace tenvora
