#pragma once

// `tessory --reset-receipts`: when the receipts journal cannot be read, its files are renamed aside and a fresh
// journal starts. Refused while Tessory runs (the running instance owns the journal). The exit status.
int resetReceiptsCommand(int argc, char** argv);
