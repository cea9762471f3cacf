// Well-known security identifiers as constant data: nothing to allocate,
// nothing that can fail and nothing to free.
#ifndef OSTREL_COMMON_WELL_KNOWN_SIDS_H_
#define OSTREL_COMMON_WELL_KNOWN_SIDS_H_

#include <windows.h>

// The layout of a SID with at most two sub-authorities.
struct WellKnownSid {
  BYTE revision;
  BYTE sub_authority_count;
  SID_IDENTIFIER_AUTHORITY authority;
  DWORD sub_authorities[2];
};

inline constexpr WellKnownSid kSidEveryone = {  // S-1-1-0
    SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID, 0}};
inline constexpr WellKnownSid kSidLocalSystem = {  // S-1-5-18
    SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID, 0}};
inline constexpr WellKnownSid kSidAdministrators = {  // S-1-5-32-544
    SID_REVISION, 2, SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};
inline constexpr WellKnownSid kSidLowIntegrity = {  // S-1-16-4096
    SID_REVISION, 1, SECURITY_MANDATORY_LABEL_AUTHORITY, {SECURITY_MANDATORY_LOW_RID, 0}};

// The platform's calls take a non-const PSID also where they only read it.
inline PSID SidOf(const WellKnownSid& sid) { return const_cast<WellKnownSid*>(&sid); }

#endif  // OSTREL_COMMON_WELL_KNOWN_SIDS_H_
