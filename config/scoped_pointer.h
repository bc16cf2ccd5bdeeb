#ifndef RELAYKEEPER_CONFIG_SCOPED_POINTER_H
#define RELAYKEEPER_CONFIG_SCOPED_POINTER_H

// Points a member at an object for the length of one scope and back at nothing when the scope
// ends, by an exception too, so that no record or walk is left referring to a dead tree.
template <class T>
class scoped_pointer {
 public:
  scoped_pointer(T*& pointer, T* target) : m_pointer(pointer) { m_pointer = target; }
  ~scoped_pointer() { m_pointer = nullptr; }

  scoped_pointer(const scoped_pointer&) = delete;
  scoped_pointer& operator=(const scoped_pointer&) = delete;

 private:
  T*& m_pointer;
};

#endif
