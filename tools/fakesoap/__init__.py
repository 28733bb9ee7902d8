"""A test SOAP server that plays the archive server for the server client's
tests: it checks each request's SOAP form and answers with scripted replies
in the reply form the client parses. See README.md."""
