// Linked against the back-end library only to record how the main build links it.
int main()
{
    return 0;
}
