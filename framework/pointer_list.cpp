/*
 * Appends to, searches and empties a singly linked list whose tail pointer spares AddTail a walk.
 */
#include "framework/pointer_list.h"

#include <new>

namespace tenvora {

bool PointerList::AddTail(const void* item) {
  Node* node = new (std::nothrow) Node{item, nullptr};
  if (node == nullptr) return false;
  (tail != nullptr ? tail->next : head) = node;
  tail = node;
  return true;
}

bool PointerList::AppendAll(const PointerList& other) {
  for (const Node* node = other.head; node != nullptr; node = node->next) {
    // Items appended before the failure stay in the list.
    if (!AddTail(node->item)) return false;
  }
  return true;
}

bool PointerList::Find(const void* item) const {
  for (const Node* node = head; node != nullptr; node = node->next) {
    if (node->item == item) return true;
  }
  return false;
}

void PointerList::RemoveAll() {
  while (head != nullptr) {
    Node* next = head->next;
    delete head;
    head = next;
  }
  // Left as it was, the tail would make the next AddTail write into a freed node.
  tail = nullptr;
}

}  // namespace tenvora
