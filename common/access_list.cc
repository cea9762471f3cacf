/*
 * Builds one access-allowed entry per SID into the object's own buffer, then a descriptor and
 * attributes that point at it, so Build must run before attributes() is used.
 */
#include "common/access_list.h"

#include "common/error_util.h"

HRESULT AccessList::Build(const PSID* sids, int count, DWORD access, DWORD ace_flags,
                          bool protect) {
  // Room for exactly these entries; each keeps its own copy of the SID.
  DWORD size = sizeof(ACL);
  // The entry struct already ends in the SID's first DWORD, so that DWORD is taken off and the
  // SID's full length is added.
  for (int i = 0; i < count; ++i)
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sids[i]);
  // Both limits are checked before the buffer is touched, so too many entries or too large SIDs
  // fail without writing anything.
  if (count > kMaxEntries || size > sizeof(acl_)) return HResultFromWin32(ERROR_INSUFFICIENT_BUFFER);
  if (!InitializeAcl(acl(), size, ACL_REVISION)) return HResultFromLastError();
  for (int i = 0; i < count; ++i) {
    if (!AddAccessAllowedAceEx(acl(), ACL_REVISION, ace_flags, access, sids[i]))
      return HResultFromLastError();
  }
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE) ||
      (protect &&
       !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)))
    return HResultFromLastError();
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return S_OK;
}
