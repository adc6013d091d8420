#pragma once

// What goes with a file besides its bytes, mode and times: its extended attributes in the "user."
// namespace and its POSIX ACLs (kept by the kernel as the attributes "system.posix_acl_access" and
// "system.posix_acl_default"). Other namespaces are left alone: "security." belongs to the machine's
// policy and "trusted." to root's tools.

// Whether `name` is an attribute that is copied with a file.
bool IsCopiedAttribute(const char* name);

// Copies those attributes of the open file `fromFd` to the open file `toFd`. A file without any
// attributes costs a single flistxattr. Attributes that either file system does not keep, or that
// the target refuses, are left out without a failure: the file's data is sound all the same.
// Returns how many were copied.
int CopyExtendedAttributes(int fromFd, int toFd);
