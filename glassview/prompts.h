// The prompts the library calls for during authentication.  What they
// return belongs to the library, which frees it.
#pragma once

#include <gtk/gtk.h>
#include <rfb/rfbclient.h>

// GetPassword: the "Password" dialog; a strdup of the password, or null.
char *get_password(rfbClient *cl);
// GetCredential: the "Username and password" dialog for the user type; null
// for any other type, without a dialog.
rfbCredential *get_credential(rfbClient *cl, int credential_type);
