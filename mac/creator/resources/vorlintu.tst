This file was put here by Sendalo Creator to test the connection.
If it is still here, the test could not delete it; you may delete it.
