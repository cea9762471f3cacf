// A security descriptor whose discretionary access list is built in place:
// one access-allowed entry per SID, each with the same access mask and entry
// flags. No allocation; the descriptor points into the object, which must
// outlive its use and cannot be copied.
#ifndef OSTREL_COMMON_ACCESS_LIST_H_
#define OSTREL_COMMON_ACCESS_LIST_H_

#include <windows.h>

class AccessList {
 public:
  static constexpr int kMaxEntries = 3;

  AccessList() = default;
  AccessList(const AccessList&) = delete;
  AccessList& operator=(const AccessList&) = delete;

  // Builds the list of exactly the |count| entries (at most kMaxEntries)
  // granting |access| with |ace_flags| to |sids| in order, and the descriptor
  // holding it; with |protect| the descriptor takes no inherited entries
  // (SE_DACL_PROTECTED). On failure the HRESULT of the failing call.
  HRESULT Build(const PSID* sids, int count, DWORD access, DWORD ace_flags, bool protect);

  PACL acl() { return reinterpret_cast<PACL>(acl_); }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  // The list header and kMaxEntries entries of the largest SID, DWORD-aligned.
  DWORD acl_[(sizeof(ACL) + kMaxEntries * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)) /
             sizeof(DWORD)] = {};
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
};

#endif  // OSTREL_COMMON_ACCESS_LIST_H_
