// The service host comes with its own issue; until then the program only exits.
int wmain()
{
    return 0;
}
