// Ids of the stub's message texts (string resources; every language has all
// three). Plain macros: the resource script includes this file as well as
// the code and the tests, so each number is written here only.
#ifndef OSTREL_STUBS_EXESTUB_STUB_RESOURCE_IDS_H_
#define OSTREL_STUBS_EXESTUB_STUB_RESOURCE_IDS_H_

#define IDS_CAPTION 7330         // caption of both boxes
#define IDS_FAILURE 7331         // failure pattern; %1!x! is the outcome code
#define IDS_UNSUPPORTED_OS 16635 // the Windows version is not supported

#endif  // OSTREL_STUBS_EXESTUB_STUB_RESOURCE_IDS_H_
