#include "transport/ReplyGate.h"

namespace {

// A plain pointer: nothing to construct or destroy per thread.
thread_local const std::shared_ptr<ReplyGate>* t_current = nullptr;

}  // namespace

ReplyGate::scope::scope(std::shared_ptr<ReplyGate> gate)
    : m_gate(std::move(gate)), m_outer(t_current) {
  t_current = &m_gate;
}

ReplyGate::scope::~scope() { t_current = m_outer; }

std::shared_ptr<ReplyGate> ReplyGate::current() {
  return t_current ? *t_current : std::shared_ptr<ReplyGate>();
}
