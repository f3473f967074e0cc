Sendalo Creator connection test file
